#include "transfer/quic/socket.hpp"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "rt/asio.hpp"
#include "rt/runtime.hpp"
#include "rtc/stun.hpp"

namespace kestrune::transfer::quic {

namespace {

constexpr std::size_t kBatch = 64;
constexpr std::size_t kMaxDatagram = 2048;
// With receive offload one slot holds many segments of one sender.
constexpr std::size_t kCoalescedSlots = 16;
constexpr std::size_t kCoalescedSlot = 65'536;

std::string os_error(int err) { return std::strerror(err); }

// The errors with which a kernel turns down a segmented send (no checksum
// offload on the route, a socket option against it, an old kernel).
bool offload_refused(int err) {
  return err == EIO || err == EINVAL || err == EOPNOTSUPP || err == ENOPROTOOPT;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS; }

UdpState probe_offload(int fd, int family) {
  UdpState state;
  int gso = 0;
  socklen_t len = sizeof gso;
  if (::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &gso, &len) == 0) state.max_send_segments = kMaxSegments;
  int one = 1;
  if (::setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof one) == 0) state.max_recv_segments = kMaxSegments;
  // No fragmentation: QUIC finds the path's packet size itself, and a probe
  // that is too big should be lost, not split.
  int probe = family == AF_INET ? IP_PMTUDISC_PROBE : IPV6_PMTUDISC_PROBE;
  const int level = family == AF_INET ? IPPROTO_IP : IPPROTO_IPV6;
  const int name = family == AF_INET ? IP_MTU_DISCOVER : IPV6_MTU_DISCOVER;
  if (::setsockopt(fd, level, name, &probe, sizeof probe) == 0) state.may_fragment = false;
  return state;
}

// sendmmsg until everything went or the system has no room; the number sent.
Result<std::size_t> send_all(int fd, std::span<mmsghdr> headers, int& err) {
  std::size_t done = 0;
  err = 0;
  while (done < headers.size()) {
    int n = ::sendmmsg(fd, headers.data() + done, static_cast<unsigned>(headers.size() - done), MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    err = n < 0 ? errno : EAGAIN;
    break;
  }
  return done;
}

}  // namespace

bool is_stun(std::span<const std::uint8_t> b) {
  return b.size() >= 20 && b[0] <= 3 && b[4] == 0x21 && b[5] == 0x12 && b[6] == 0xA4 && b[7] == 0x42;
}

bool hand_to_agent(std::span<const std::uint8_t> bytes, const rtc::Address& from, SharedIce& ice,
                   const rtc::Address& local) {
  auto message = rtc::stun::Message::parse(bytes);
  if (!message) return false;
  std::lock_guard lock(ice.mutex);
  if (ice.agent.accepts(*message))
    ice.agent.handle_packet(std::chrono::steady_clock::now(), from, local, *message);
  return true;
}

void sort_batch(std::vector<Datagram>& batch, SharedIce& ice, const rtc::Address& local) {
  std::size_t kept = 0;
  bool woke = false;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    auto& d = batch[i];
    if (!is_stun(d.bytes)) {
      if (kept != i) batch[kept] = std::move(d);
      ++kept;
      continue;
    }
    woke = hand_to_agent(d.bytes, d.from, ice, local) || woke;
  }
  batch.resize(kept);
  if (woke) ice.wake.notify();
}

Result<std::unique_ptr<udp::socket>> bind(const rtc::Address& address) {
  const int family = address.family == rtc::Address::Family::v4 ? AF_INET : AF_INET6;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("can't open a UDP socket: " + os_error(errno));
  auto close_with = [fd](const char* what) {
    int err = errno;
    ::close(fd);
    return fail(fmt::format("can't {} a UDP socket: {}", what, os_error(err)));
  };
  if (family == AF_INET6) {
    int one = 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) return close_with("set up");
  }
  int size = kSocketBuffer;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  alignas(8) std::uint8_t sa[128]{};
  auto len = address.to_sockaddr(sa);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(sa), len) != 0) return close_with("bind");
  auto socket = std::make_unique<udp::socket>(rt::local_io_context());
  boost::system::error_code ec;
  socket->assign(family == AF_INET ? udp::v4() : udp::v6(), fd, ec);
  if (ec) {
    ::close(fd);
    return fail("can't register a UDP socket: " + ec.message());
  }
  socket->non_blocking(true, ec);
  return socket;
}

std::optional<rtc::Address> route_to(const rtc::Address& destination) {
  const int family = destination.family == rtc::Address::Family::v4 ? AF_INET : AF_INET6;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  alignas(8) std::uint8_t sa[128]{};
  auto len = destination.to_sockaddr(sa);
  int rc = 0;
  do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(sa), len);
  while (rc != 0 && errno == EINTR);
  std::optional<rtc::Address> out;
  if (rc == 0) {
    alignas(8) std::uint8_t local[128]{};
    socklen_t local_len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(local), &local_len) == 0)
      out = rtc::Address::from_sockaddr(reinterpret_cast<const sockaddr*>(local));
  }
  ::close(fd);
  if (out) out->port = 0;
  return out;
}

DemuxSocket::DemuxSocket(std::unique_ptr<udp::socket> socket, rtc::Address local,
                         std::shared_ptr<SharedIce> ice)
    : socket_(std::move(socket)), local_(local), ice_(std::move(ice)) {
  state_ =
      probe_offload(socket_->native_handle(), local_.family == rtc::Address::Family::v4 ? AF_INET : AF_INET6);
}

rt::Task<bool> DemuxSocket::readable() {
  auto ec = co_await socket_->async_wait(udp::socket::wait_read, rt::use_task);
  co_return !ec;
}

rt::Task<bool> DemuxSocket::writable() {
  auto ec = co_await socket_->async_wait(udp::socket::wait_write, rt::use_task);
  co_return !ec;
}

std::span<const Received> DemuxSocket::receive() {
  received_.clear();
  const bool coalesced = state_.max_recv_segments > 1;
  const std::size_t slots = coalesced ? kCoalescedSlots : kBatch;
  const std::size_t slot = coalesced ? kCoalescedSlot : kMaxDatagram;
  if (storage_.size() != slots * slot) storage_.assign(slots * slot, 0);
  std::array<mmsghdr, kBatch> headers{};
  std::array<iovec, kBatch> iov{};
  std::array<sockaddr_storage, kBatch> from{};
  alignas(cmsghdr) std::array<std::array<std::uint8_t, CMSG_SPACE(sizeof(int))>, kBatch> control{};
  for (std::size_t i = 0; i < slots; ++i) {
    iov[i] = {storage_.data() + i * slot, slot};
    headers[i].msg_hdr.msg_iov = &iov[i];
    headers[i].msg_hdr.msg_iovlen = 1;
    headers[i].msg_hdr.msg_name = &from[i];
    headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    if (coalesced) {
      headers[i].msg_hdr.msg_control = control[i].data();
      headers[i].msg_hdr.msg_controllen = control[i].size();
    }
  }
  int n = 0;
  do
    n = ::recvmmsg(socket_->native_handle(), headers.data(), static_cast<unsigned>(slots), MSG_DONTWAIT,
                   nullptr);
  while (n < 0 && errno == EINTR);
  // Would block, or an error that the next wait reports.
  if (n <= 0) return {};
  bool woke = false;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    auto sender = rtc::Address::from_sockaddr(reinterpret_cast<const sockaddr*>(&from[i]));
    if (!sender) continue;
    const std::size_t length = headers[i].msg_len;
    std::size_t stride = length;
    for (auto* c = CMSG_FIRSTHDR(&headers[i].msg_hdr); c; c = CMSG_NXTHDR(&headers[i].msg_hdr, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(c), sizeof size);
        if (size > 0) stride = static_cast<std::size_t>(size);
      }
    }
    const auto* base = storage_.data() + i * slot;
    for (std::size_t at = 0; at < length; at += stride) {
      std::span<const std::uint8_t> segment(base + at, std::min(stride, length - at));
      if (is_stun(segment))
        woke = hand_to_agent(segment, *sender, *ice_, local_) || woke;
      else
        received_.push_back({*sender, segment});
    }
  }
  if (woke) ice_->wake.notify();
  return received_;
}

Result<bool> DemuxSocket::try_send(const rtc::Address& to, std::span<const std::uint8_t> bytes) {
  alignas(8) std::uint8_t sa[128]{};
  auto len = to.to_sockaddr(sa);
  for (;;) {
    auto n = ::sendto(socket_->native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(sa), len);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (would_block(errno)) return false;
    return fail("can't send: " + os_error(errno));
  }
}

Result<std::size_t> DemuxSocket::try_send_runs(const rtc::Address& to, std::span<const std::uint8_t> buffer,
                                               std::span<const Run> runs) {
  alignas(8) std::uint8_t sa[128]{};
  const auto len = to.to_sockaddr(sa);
  std::size_t sent = 0;
  if (state_.max_send_segments > 1) {
    sent = KESTRUNE_TRY(send_segmented(sa, len, buffer, runs));
    // Whole runs went; what is left is either no room or a refusal.
    std::size_t done = 0;
    for (std::size_t bytes = 0; done < runs.size() && bytes + runs[done].length <= sent; ++done)
      bytes += runs[done].length;
    runs = runs.subspan(done);
    if (runs.empty() || state_.max_send_segments > 1) return sent;
  }
  return sent + KESTRUNE_TRY(send_each(sa, len, buffer, runs));
}

Result<std::size_t> DemuxSocket::send_segmented(const std::uint8_t* sa, std::uint32_t sa_len,
                                                std::span<const std::uint8_t> buffer,
                                                std::span<const Run> runs) {
  const int fd = socket_->native_handle();
  std::size_t sent = 0;
  while (!runs.empty()) {
    const std::size_t count = std::min(runs.size(), kBatch);
    std::array<mmsghdr, kBatch> headers{};
    std::array<iovec, kBatch> iov{};
    alignas(cmsghdr) std::array<std::array<std::uint8_t, CMSG_SPACE(sizeof(std::uint16_t))>, kBatch>
        control{};
    for (std::size_t i = 0; i < count; ++i) {
      const auto& r = runs[i];
      iov[i] = {const_cast<std::uint8_t*>(buffer.data() + r.offset), r.length};
      auto& m = headers[i].msg_hdr;
      m.msg_name = const_cast<std::uint8_t*>(sa);
      m.msg_namelen = sa_len;
      m.msg_iov = &iov[i];
      m.msg_iovlen = 1;
      if (r.length > r.segment) {
        m.msg_control = control[i].data();
        m.msg_controllen = control[i].size();
        auto* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        const auto segment = static_cast<std::uint16_t>(r.segment);
        std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
      }
    }
    int err = 0;
    auto done = send_all(fd, std::span(headers.data(), count), err);
    for (std::size_t i = 0; i < *done; ++i) sent += runs[i].length;
    runs = runs.subspan(*done);
    if (err == 0) continue;
    if (would_block(err)) return sent;
    if (offload_refused(err) && runs.front().length > runs.front().segment) {
      state_.max_send_segments = 1;  // the caller's remaining runs go one datagram at a time
      return sent;
    }
    return fail("can't send: " + os_error(err));
  }
  return sent;
}

Result<std::size_t> DemuxSocket::send_each(const std::uint8_t* sa, std::uint32_t sa_len,
                                           std::span<const std::uint8_t> buffer, std::span<const Run> runs) {
  const int fd = socket_->native_handle();
  std::size_t sent = 0;
  std::array<mmsghdr, kBatch> headers{};
  std::array<iovec, kBatch> iov{};
  std::size_t count = 0;
  auto go = [&]() -> Result<bool> {
    int err = 0;
    auto done = send_all(fd, std::span(headers.data(), count), err);
    for (std::size_t i = 0; i < *done; ++i) sent += iov[i].iov_len;
    const bool all = *done == count;
    count = 0;
    if (all) return true;
    if (would_block(err)) return false;
    return fail("can't send: " + os_error(err));
  };
  for (const auto& r : runs) {
    for (std::size_t at = 0; at < r.length; at += r.segment) {
      iov[count] = {const_cast<std::uint8_t*>(buffer.data() + r.offset + at),
                    std::min(r.segment, r.length - at)};
      headers[count] = {};
      auto& m = headers[count].msg_hdr;
      m.msg_name = const_cast<std::uint8_t*>(sa);
      m.msg_namelen = sa_len;
      m.msg_iov = &iov[count];
      m.msg_iovlen = 1;
      if (++count == kBatch) {
        const bool all = KESTRUNE_TRY(go());
        if (!all) return sent;
      }
    }
  }
  if (count > 0) (void)KESTRUNE_TRY(go());
  return sent;
}

rt::Task<void> DemuxSocket::send(rtc::Address to, std::vector<std::uint8_t> bytes) {
  for (int tries = 0; tries < 8; ++tries) {
    auto sent = try_send(to, bytes);
    if (!sent || *sent) co_return;
    if (!co_await writable()) co_return;
  }
}

std::string DemuxSocket::debug() const {
  return fmt::format("DemuxSocket {{ local: {} }}", local_.to_string());
}

}  // namespace kestrune::transfer::quic
