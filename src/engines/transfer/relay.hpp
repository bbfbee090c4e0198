#pragma once
// The relay path: both ends open a websocket to the server's transfer relay,
// the server pairs them, and each frame travels as one binary message.

#include <string>

#include "base/error.hpp"
#include "net/websocket.hpp"
#include "rt/task.hpp"
#include "transfer/envelope.hpp"
#include "transfer/proto.hpp"

namespace kestrune::net {
class Socket;
}

namespace kestrune::transfer::relay {

inline constexpr std::size_t kOutbound = 32;
inline constexpr std::size_t kInbound = 256;
// What 256 full data frames take: the other side decides how large its
// messages are (up to the socket's limit), so the frames it sends faster
// than the session reads are bounded by bytes too.
inline constexpr std::size_t kInboundBytes = kInbound * (proto::kMaxDataPayload + 1);
// The largest message the relay socket takes, and what it reads ahead of the
// pump: one frame, by the bound the direct path's envelope sets, as a relay
// message is one frame. What one link holds is then the inbound queue's
// 16 MiB and about three frames, whatever the other side sends; a larger
// message ends the link.
inline constexpr std::size_t kMaxMessage = envelope::kMaxFrame;
// Frames handed to the websocket and not yet written.
inline constexpr std::size_t kInFlight = 8;
inline constexpr auto kReadyWait = std::chrono::seconds(65);
inline constexpr auto kPingEvery = std::chrono::seconds(15);

// Opens the relay websocket of the request ("/ws/transfer/{id}" on the
// server, with the user's token) through the connector, which carries the
// server's TLS trust, waits for the server's "ready" and returns the link
// over it.
[[nodiscard]] rt::Task<Result<proto::Link>> connect(net::WsRequest request, net::WsConnector connector);

// The same over a websocket already open (the wait for "ready" included).
[[nodiscard]] rt::Task<Result<proto::Link>> over(net::Socket socket);

}  // namespace kestrune::transfer::relay
