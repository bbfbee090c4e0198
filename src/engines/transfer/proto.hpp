#pragma once
// The typed frames of a transfer conversation and the link that carries
// them. A frame is one type byte and its payload; both transports (the
// direct QUIC stream and the relay websocket) move whole frames and nothing
// else, so everything here works the same on either.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "rt/bounded_queue.hpp"
#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "transfer/sha256.hpp"

namespace kestrune::transfer::proto {

// Frame bytes: the type byte first.
using Frame = std::string;

enum FrameType : std::uint8_t {
  kData = 1,       // sender: the next bytes of the data stream
  kDigest = 2,     // sender: SHA-256 of the whole stream (32 bytes)
  kVerdict = 3,    // receiver: 1 when the digests match
  kProgress = 4,   // receiver: bytes held, u64 big-endian
  kStop = 5,       // either: gives up, with a text nobody shows
  kLimit = 6,      // receiver: its download limit in bytes per second, 0 for none
  kListPiece = 7,  // sender: the next piece of the file list
  kListEnd = 8,    // sender: end of the file list
  kPosition = 9,   // receiver: resume position in the batch stream
  kKeepalive = 10,
};

inline constexpr std::size_t kMaxDataPayload = 65'536;
inline constexpr std::size_t kListPieceBytes = 61'440;
inline constexpr auto kFrameWait = std::chrono::seconds(45);
inline constexpr auto kKeepaliveEvery = std::chrono::seconds(5);
inline constexpr auto kProgressEvery = std::chrono::milliseconds(500);

// Why a stream function ended without its value.
struct Failure {
  enum class Kind : std::uint8_t {
    Cancelled,    // our cancel signal
    PeerStopped,  // the other side sent a stop frame
    Lost,         // the link closed or fell silent
    Error,        // a local check or file operation failed: `text`
  };
  Kind kind = Kind::Error;
  std::string text;

  [[nodiscard]] static Failure cancelled() { return {Kind::Cancelled, {}}; }
  [[nodiscard]] static Failure peer_stopped() { return {Kind::PeerStopped, {}}; }
  [[nodiscard]] static Failure lost() { return {Kind::Lost, {}}; }
  [[nodiscard]] static Failure error(std::string text) { return {Kind::Error, std::move(text)}; }
  bool operator==(const Failure&) const = default;
};

template <class T>
using Outcome = std::expected<T, Failure>;

[[nodiscard]] inline std::unexpected<Failure> failed(Failure f) {
  return std::unexpected<Failure>(std::move(f));
}

[[nodiscard]] Frame frame(std::uint8_t type, std::string_view payload = {});
[[nodiscard]] Frame frame_u64(std::uint8_t type, std::uint64_t value);
// The u64 payload of a frame exactly 9 bytes long, else none.
[[nodiscard]] std::optional<std::uint64_t> u64_payload(std::string_view frame);
[[nodiscard]] std::string be64(std::uint64_t value);
[[nodiscard]] std::uint64_t read_be64(std::string_view eight);

// One connection: frames out, frames in, and the transport task moving them.
struct Link {
  rt::BoundedSender<Frame> outbound;
  rt::BoundedReceiver<Frame> inbound;
  // Dropping it aborts the transport.
  std::optional<rt::JoinHandle<void>> task;
};

// Two links joined back to back, for a transport that runs in this process.
[[nodiscard]] std::pair<Link, Link> memory_pair(std::size_t capacity);

// The next inbound frame (an empty one included), or: Cancelled when the
// cancel signal fires (an empty stop notice is offered first), PeerStopped on
// a stop frame, Lost when the link closes or `wait` passes without a frame.
[[nodiscard]] rt::Task<Outcome<Frame>> next_frame(Link& link, rt::OneshotReceiver<>& cancel,
                                                  rt::Duration wait = kFrameWait);

// Waits for room and hands the frame over; Lost when the link is closed.
[[nodiscard]] rt::Task<Outcome<void>> put(rt::BoundedSender<Frame>& out, Frame frame);

// A stop notice offered without waiting: dropped when the queue is full or closed.
void offer_stop(rt::BoundedSender<Frame>& out, std::string_view text);

// The orderly end: closes both queues, gives the transport up to 5 s to
// deliver what is queued, then aborts it.
[[nodiscard]] rt::Task<void> finish(Link link);

// Appends `data_frame` (type byte included) to `queue`, cut into data frames
// of at most `piece` payload bytes when it is longer.
void split_into(std::deque<Frame>& queue, Frame data_frame, std::size_t piece);

// Feeds the next `n` bytes of `fd` from its position to `digest`. A short file
// gives an error; the digest is then partial.
[[nodiscard]] Result<void> hash_from(int fd, std::uint64_t n, Sha256& digest);
// The same from position 0.
[[nodiscard]] Result<void> hash_prefix(int fd, std::uint64_t n, Sha256& digest);

// True when the cancel signal has fired or can no longer fire.
[[nodiscard]] bool is_cancelled(const rt::OneshotReceiver<>& cancel);

}  // namespace kestrune::transfer::proto
