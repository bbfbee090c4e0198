#include "transfer/quic/socket.hpp"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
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

std::string os_error(int err) { return std::strerror(err); }

}  // namespace

bool is_stun(std::span<const std::uint8_t> b) {
  return b.size() >= 20 && b[0] <= 3 && b[4] == 0x21 && b[5] == 0x12 && b[6] == 0xA4 && b[7] == 0x42;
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
    auto message = rtc::stun::Message::parse(d.bytes);
    if (!message) continue;
    {
      std::lock_guard lock(ice.mutex);
      if (ice.agent.accepts(*message)) ice.agent.handle_packet(std::chrono::steady_clock::now(), d.from, local, *message);
    }
    woke = true;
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
  auto socket = std::make_unique<udp::socket>(rt::Runtime::current().io_context());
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

DemuxSocket::DemuxSocket(std::unique_ptr<udp::socket> socket, rtc::Address local, std::shared_ptr<SharedIce> ice)
    : socket_(std::move(socket)), local_(local), ice_(std::move(ice)) {}

rt::Task<bool> DemuxSocket::readable() {
  auto ec = co_await socket_->async_wait(udp::socket::wait_read, rt::use_task);
  co_return !ec;
}

rt::Task<bool> DemuxSocket::writable() {
  auto ec = co_await socket_->async_wait(udp::socket::wait_write, rt::use_task);
  co_return !ec;
}

std::vector<Datagram> DemuxSocket::receive() {
  std::vector<Datagram> batch;
  const int fd = socket_->native_handle();
  std::vector<std::uint8_t> storage(kBatch * kMaxDatagram);
  std::array<mmsghdr, kBatch> headers{};
  std::array<iovec, kBatch> iov{};
  std::array<sockaddr_storage, kBatch> from{};
  for (;;) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      iov[i] = {storage.data() + i * kMaxDatagram, kMaxDatagram};
      headers[i] = {};
      headers[i].msg_hdr.msg_iov = &iov[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    }
    int n = ::recvmmsg(fd, headers.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // would block, or an error that the next wait reports
    }
    const std::size_t first = batch.size();
    for (int i = 0; i < n; ++i) {
      auto sender = rtc::Address::from_sockaddr(reinterpret_cast<const sockaddr*>(&from[static_cast<std::size_t>(i)]));
      if (!sender) continue;
      const auto* p = storage.data() + static_cast<std::size_t>(i) * kMaxDatagram;
      batch.push_back({*sender, std::vector<std::uint8_t>(p, p + headers[static_cast<std::size_t>(i)].msg_len)});
    }
    (void)first;
    if (static_cast<std::size_t>(n) < kBatch) break;
  }
  sort_batch(batch, *ice_, local_);
  return batch;
}

Result<bool> DemuxSocket::try_send(const rtc::Address& to, std::span<const std::uint8_t> bytes) {
  alignas(8) std::uint8_t sa[128]{};
  auto len = to.to_sockaddr(sa);
  for (;;) {
    auto n = ::sendto(socket_->native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(sa), len);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return false;
    return fail("can't send: " + os_error(errno));
  }
}

rt::Task<void> DemuxSocket::send(rtc::Address to, std::vector<std::uint8_t> bytes) {
  for (int tries = 0; tries < 8; ++tries) {
    auto sent = try_send(to, bytes);
    if (!sent || *sent) co_return;
    if (!co_await writable()) co_return;
  }
}

std::string DemuxSocket::debug() const { return fmt::format("DemuxSocket {{ local: {} }}", local_.to_string()); }

}  // namespace kestrune::transfer::quic
