#pragma once
// The server side of file transfers for tests: "/ws" forwards the file_*
// actions of signed-in clients to the user they name (as the server's events),
// answers a "file_answer" with "file_accepted" to both sides, and
// "/ws/transfer/{id}" pairs the two relay sockets of a transfer.
//
// Composed into a server whose "/ws" carries other traffic too (the seeded
// test server), it leaves that socket to the server, which passes the file_*
// actions in with handle_text, naming the member, and tells it of closed
// connections.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
  // "/ws" stays the caller's; only the relay is registered.
  struct Shared {};
  TransferPeerServer(FakeServer& server, Options options, Shared);
  ~TransferPeerServer();

  void set_options(Options options);
  // The event socket `connection` of the member `user_id` called `name`
  // opened: offers to them go there.
  void handle_open(ConnectionId connection, std::string_view user_id, std::string_view name);
  // A file_* action of an opened connection; false (and nothing done) when `message` is none.
  bool handle_text(ConnectionId connection, const std::string& message);
  void handle_close(ConnectionId connection);
  // A member served in this process rather than over a socket: the events
  // meant for `user_id` go to `deliver` (called on the threads that act, so it
  // must not block) while no event socket of theirs is open, and act_as
  // passes that member's file_* actions in.
  void attach_local(std::string_view user_id, std::string_view name,
                    std::function<void(const std::string& event)> deliver);
  void act_as(std::string_view user_id, const std::string& action);
  // Binary bytes relayed so far.
  [[nodiscard]] std::size_t relayed_bytes() const;
  [[nodiscard]] std::size_t relay_pairs() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing
