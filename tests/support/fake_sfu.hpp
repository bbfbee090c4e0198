#pragma once
// A fake selective forwarding unit on a FakeServer's "/ws": the signalling of
// a voice join (join, capabilities, transports, connect, produce, consume,
// every reply echoing "session_id"), of a screen share (H.264 video and Opus
// share audio produced from a transport of its own, "close_producer"),
// scripted "error" replies, requests left unanswered and stray messages,
// pushed "new_producer" and "peer_left"; and the media side on loopback UDP:
// per transport one ICE-controlled, DTLS-server connection of our stack that
// accepts only the client fingerprint sent in "connect_transport",
// forwarding each producer's packets to its consumers (video with RTX on
// NACK) and each consumer's PLI or FIR to the producer.
// Reports are sent by the connections themselves, so statistics move.
// Members meet per voice channel (the "channel_id" of their join). A speaker
// added with add_speaker is a producer without a client: its packets loop
// from a list, so a call has someone to hear.
//
// Composed into a server whose "/ws" carries other traffic too (the seeded
// test server), it leaves the socket to that server, which passes voice
// requests in with handle_text and tells it of closed connections.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/fake_server.hpp"

namespace kestrune::testing {

class FakeSfu {
 public:
  struct Options {
    // Registers "/ws" itself; false when another endpoint owns it and passes
    // voice requests in through handle_text and handle_close.
    bool own_socket = true;
  };

  // Registers "/ws" on `server` and starts the media thread.
  explicit FakeSfu(FakeServer& server);
  FakeSfu(FakeServer& server, Options options);
  ~FakeSfu();
  FakeSfu(const FakeSfu&) = delete;
  FakeSfu& operator=(const FakeSfu&) = delete;

  static constexpr std::uint64_t kOpusPayloadType = 100;
  static constexpr std::uint64_t kH264PayloadType = 102;
  static constexpr std::uint64_t kRtxPayloadType = 103;  // H.264 + 1
  // For ignore_next: whichever connection sends it, joined or not.
  static constexpr std::size_t kAnyone = std::numeric_limits<std::size_t>::max();

  // The next request with this "action" is answered with {"action":"error","message":...}.
  void fail_next(std::string action, std::string message);
  // The request with this "action" after the next `skip` ones is answered with an "error".
  void fail_after(std::string action, std::size_t skip, std::string message);
  // The next request with this "action" from the `joined`-th member to join (0: the first) gets no reply.
  void ignore_next(std::string action, std::size_t joined);
  // Sends `message` (an object; "session_id" added when given) to every open connection.
  void push(const nlohmann::json& message);
  // Loss and reordering on everything the SFU sends.
  void impair(double loss, double reorder);
  // While paused the media thread reads nothing, as a unit that falls behind
  // on a loaded machine; datagrams wait in the sockets.
  void pause_media(bool paused);
  // Which codecs "rtp_capabilities" offers (both by default).
  void offer_codecs(bool opus, bool h264);

  // A voice request of `connection`, which stands for the member `peer_id`;
  // false (and nothing done) when `message` is not one.
  bool handle_text(ConnectionId connection, std::string_view peer_id, const nlohmann::json& message);
  // The connection ended: its member leaves the call.
  void handle_close(ConnectionId connection);

  // A member in `channel_id` who sends `opus_frames` (one 20 ms payload each,
  // in a loop) to whoever consumes it; its producer is listed at every join
  // there. The producer id.
  std::string add_speaker(std::string peer_id, std::string channel_id, std::vector<std::string> opus_frames);

  // Counters for the tests.
  struct Counters {
    std::uint64_t video_received = 0, audio_received = 0;    // packets from producers
    std::uint64_t video_forwarded = 0, audio_forwarded = 0;  // packets to consumers
    std::uint64_t plis = 0, firs = 0;                        // passed on to a producer
    std::vector<std::string> closed_producers;               // by "close_producer", in order
  };
  [[nodiscard]] Counters counters() const;
  // The live producers of `kind` ("video" or "audio"), in the order they were made.
  [[nodiscard]] std::vector<std::string> producer_ids(std::string_view kind) const;
  // The requests with this "action" so far, in order.
  [[nodiscard]] std::vector<nlohmann::json> requests(std::string_view action) const;
  [[nodiscard]] std::uint64_t forwarded() const;
  [[nodiscard]] std::size_t connected_transports() const;
  [[nodiscard]] std::size_t failed_transports() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing
