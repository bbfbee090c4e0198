#pragma once
// The event websocket "/ws" of one signed-in server, one connection attempt
// at a time: handshake, greeting, keepalive, wake checks, idle notices where
// the server announced them, the outgoing queue, every incoming text handed
// to the frame router, and the teardown that puts a voice call on this server
// on hold for a later rejoin.
//
//   auto outcome = co_await session::run_ws(request, address, state, std::move(outgoing_rx));
//
// The connection task calls it again and again and decides from the outcome
// about backoff, token refresh and signing out. Dropping the task closes the
// socket and skips the teardown.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/websocket.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::session {

enum class WsOutcome : std::uint8_t {
  Lost = 0,          // the handshake failed (not 401), or the connection ended or went silent
  Unauthorized = 1,  // the handshake was answered with HTTP 401
  Stale = 2,         // no answer within 5 s after a wake, or a wake ping or idle notice could not be sent
  Oversize = 3,      // the server sent a message over the socket's limit
  Malformed = 4,     // the server sent a frame against the websocket protocol
};

inline constexpr std::chrono::seconds kKeepaliveTick{5};
// Without a text, ping or pong for longer than this the link counts as dead.
inline constexpr std::chrono::seconds kSilenceLimit{35};
// The same while the user is idle and the server was told so.
inline constexpr std::chrono::seconds kIdleSilenceLimit{660};
// After a wake from sleep the server must answer within this.
inline constexpr std::chrono::seconds kWakeAnswerLimit{5};
// Round-trip times kept per server.
inline constexpr std::size_t kPingHistory = 12;
// The notice of a handshake that failed for another reason than a refused sign-in.
inline constexpr std::string_view kSocketFailedNotice = "WebSocket connect failed";
// The notices of a connection dropped for what the server sent; said once,
// while the reconnects back off.
inline constexpr std::string_view kOversizeFrameNotice =
    "The server sent a message too large to read; reconnecting";
inline constexpr std::string_view kMalformedFrameNotice =
    "The server sent a message that could not be read; reconnecting";
// Frames already read off the socket are handled together, as one burst of
// events (events::Burst): at most this many, for at most this long, so that
// a long storm still lets the window draw between its bursts.
inline constexpr std::size_t kBurstFrames = 256;
inline constexpr std::chrono::milliseconds kBurstTime{8};

[[nodiscard]] rt::Task<WsOutcome> run_ws(net::WsRequest request, std::string address, state::AppState state,
                                         rt::Receiver<std::string> outgoing);

// The 8-byte keepalive payload: milliseconds since the loop started, big-endian.
[[nodiscard]] std::string ping_payload(std::uint64_t millis);
// The round trip of a pong at `now_millis`, or none for a payload not made by ping_payload.
[[nodiscard]] std::optional<std::uint32_t> round_trip(std::string_view pong, std::uint64_t now_millis);

}  // namespace kestrune::session
