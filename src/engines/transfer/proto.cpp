/*
 * Builds and reads the frames with their leading type byte, passes them through a Link's two
 * bounded queues, and hashes file ranges. Readers use next_frame, which turns a cancel, silence, a
 * closed queue or a stop frame into a Failure, while writers use put, which waits for room. A
 * conversation ends in finish, which takes the Link by value.
 */
#include "transfer/proto.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "transfer/log.hpp"

namespace kestrune::transfer::proto {

Frame frame(std::uint8_t type, std::string_view payload) {
  Frame out;
  out.reserve(payload.size() + 1);
  out.push_back(static_cast<char>(type));
  out.append(payload);
  return out;
}

std::string be64(std::uint64_t value) {
  std::string out(8, '\0');
  // Filled from the last byte back, lowest byte first: 258 gives six zero bytes, then 1 and 2.
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
  return out;
}

std::uint64_t read_be64(std::string_view eight) {
  std::uint64_t v = 0;
  // The cast to an unsigned byte keeps a char of 0x80 or more from spreading its sign over the
  // bytes already read. Input shorter than eight bytes is read as far as it goes.
  for (std::size_t i = 0; i < 8 && i < eight.size(); ++i) v = (v << 8) | static_cast<std::uint8_t>(eight[i]);
  return v;
}

Frame frame_u64(std::uint8_t type, std::uint64_t value) { return frame(type, be64(value)); }

std::optional<std::uint64_t> u64_payload(std::string_view f) {
  if (f.size() != 9) return std::nullopt;
  return read_be64(f.substr(1));
}

std::pair<Link, Link> memory_pair(std::size_t capacity) {
  auto [a_out, b_in] = rt::bounded<Frame>(capacity);
  auto [b_out, a_in] = rt::bounded<Frame>(capacity);
  return {Link{std::move(a_out), std::move(a_in), std::nullopt},
          Link{std::move(b_out), std::move(b_in), std::nullopt}};
}

bool is_cancelled(const rt::OneshotReceiver<>& cancel) { return cancel.is_terminated(); }

rt::Task<Outcome<Frame>> next_frame(Link& link, rt::OneshotReceiver<>& cancel, rt::Duration wait) {
  auto first = co_await rt::select(cancel.recv(), rt::timeout(wait, link.inbound.ready()));
  if (first.index() == 0) {
    offer_stop(link.outbound, "");
    co_return failed(Failure::cancelled());
  }
  // An empty result is the time limit. Readiness alone doesn't promise a frame, so try_recv below
  // tells a waiting frame from a closed queue.
  if (!std::get<1>(first)) co_return failed(Failure::lost());
  auto got = link.inbound.try_recv();
  if (!got) co_return failed(Failure::lost());  // closed
  Frame f = std::move(*got);
  if (!f.empty() && static_cast<std::uint8_t>(f[0]) == kStop) co_return failed(Failure::peer_stopped());
  co_return f;
}

rt::Task<Outcome<void>> put(rt::BoundedSender<Frame>& out, Frame f) {
  const bool sent = co_await out.send(std::move(f));
  if (!sent) co_return failed(Failure::lost());
  co_return Outcome<void>{};
}

void offer_stop(rt::BoundedSender<Frame>& out, std::string_view text) {
  (void)out.try_send(frame(kStop, text));
}

rt::Task<void> finish(Link link) {
  auto task = std::exchange(link.task, std::nullopt);
  link.outbound.close();
  link.inbound.close();
  if (!task) co_return;
  try {
    (void)co_await rt::timeout(std::chrono::seconds(5), std::move(*task));
  } catch (...) {
    // A transport that ended by a fault has nothing more to deliver.
    base::log::log_current_exception(logger, "transfer: the transport ended by a fault",
                                     base::log::Level::debug);
  }
}

void split_into(std::deque<Frame>& queue, Frame data_frame, std::size_t piece) {
  if (piece == 0) piece = 1;
  // The size counts the type byte: with a piece of 4, a frame of 5 bytes goes in whole and one of
  // 11 becomes payloads of 4, 4 and 2.
  if (data_frame.size() <= piece + 1) {
    queue.push_back(std::move(data_frame));
    return;
  }
  std::string_view payload(data_frame);
  payload.remove_prefix(1);
  while (!payload.empty()) {
    auto n = std::min(piece, payload.size());
    queue.push_back(frame(kData, payload.substr(0, n)));
    payload.remove_prefix(n);
  }
}

Result<void> hash_from(int fd, std::uint64_t n, Sha256& digest) {
  if (n == 0) return {};
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 20)));
  while (n > 0) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
    auto got = ::read(fd, buf.data(), want);
    if (got < 0) {
      // A signal ended the call before a byte was read; n is unchanged, so the same read is made
      // again.
      if (errno == EINTR) continue;
      return fail(Error::system(errno));
    }
    if (got == 0) return fail("failed to fill whole buffer");
    digest.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(got)));
    n -= static_cast<std::uint64_t>(got);
  }
  return {};
}

Result<void> hash_prefix(int fd, std::uint64_t n, Sha256& digest) {
  // Moves the descriptor's own position. On success it ends at n, so a following hash_from goes on
  // from there.
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(Error::system(errno));
  return hash_from(fd, n, digest);
}

}  // namespace kestrune::transfer::proto
