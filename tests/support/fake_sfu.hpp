#pragma once
// A fake selective forwarding unit on a FakeServer's "/ws": the signalling of
// a voice join (join, capabilities, transports, connect, produce, consume,
// every reply echoing "session_id"), scripted "error" replies, requests left
// unanswered and stray messages, pushed "new_producer" and "peer_left"; and the media side on
// loopback UDP: per transport one ICE-controlled, DTLS-server connection of
// our stack that accepts only the client fingerprint sent in
// "connect_transport", forwarding each producer's packets to its consumers.
// Reports are sent by the connections themselves, so statistics move.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "support/fake_server.hpp"

namespace kestrune::testing {

class FakeSfu {
 public:
  // Registers "/ws" on `server` and starts the media thread.
  explicit FakeSfu(FakeServer& server);
  ~FakeSfu();
  FakeSfu(const FakeSfu&) = delete;
  FakeSfu& operator=(const FakeSfu&) = delete;

  static constexpr std::uint64_t kOpusPayloadType = 100;

  // The next request with this "action" is answered with {"action":"error","message":...}.
  void fail_next(std::string action, std::string message);
  // The next request with this "action" from the `joined`-th member to join (0: the first) gets no reply.
  void ignore_next(std::string action, std::size_t joined);
  // Sends `message` (an object; "session_id" added when given) to every open connection.
  void push(const nlohmann::json& message);
  // Loss and reordering on everything the SFU sends.
  void impair(double loss, double reorder);

  // Counters for the tests.
  [[nodiscard]] std::uint64_t forwarded() const;
  [[nodiscard]] std::size_t connected_transports() const;
  [[nodiscard]] std::size_t failed_transports() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing
