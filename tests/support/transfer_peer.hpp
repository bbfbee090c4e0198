#pragma once
// The server side of file transfers for tests: "/ws" forwards the file_*
// actions of signed-in clients to the user they name (as the server's events),
// answers a "file_answer" with "file_accepted" to both sides, and
// "/ws/transfer/{id}" pairs the two relay sockets of a transfer.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_server.hpp"

namespace kestrune::testing {

class TransferPeerServer {
 public:
  struct Options {
    bool relay = false;         // "file_accepted" marks the transfer relayed
    bool relay_allowed = true;  // the server would relay
    std::uint16_t stun_port = 0;
    Milliseconds ready_delay{0};  // before "ready" goes to a paired pair
    bool close_before_ready = false;
    // Cut both relay sockets once this many binary bytes passed (once).
    std::optional<std::size_t> cut_after_bytes;
    // Direct-path descriptions pass with every candidate pointed at a port
    // where nothing listens, so ICE never finds a pair.
    bool break_candidates = false;
  };

  // Tokens name the users: a client signed in with token T is user T.
  TransferPeerServer(FakeServer& server, Options options);
  ~TransferPeerServer();

  void set_options(Options options);
  // Binary bytes relayed so far.
  [[nodiscard]] std::size_t relayed_bytes() const;
  [[nodiscard]] std::size_t relay_pairs() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing
