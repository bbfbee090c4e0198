#include "app/socket_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

#include "base/file_write.hpp"

namespace kestrune::app::socket_owner {

namespace {

std::string_view next_field(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  auto field = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  return field;
}

bool is_loopback_endpoint(std::string_view field, std::uint16_t port) {
  const auto colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned value = 0;
  auto hex = field.substr(colon + 1);
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  if (ec != std::errc() || end != hex.data() + hex.size()) return false;
  std::uint32_t address = 0;
  auto addr = field.substr(0, colon);
  auto [aend, aec] = std::from_chars(addr.data(), addr.data() + addr.size(), address, 16);
  if (aec != std::errc() || aend != addr.data() + addr.size()) return false;
  // The kernel prints the address as the 32-bit word in host order.
  return address == htonl(INADDR_LOOPBACK) && value == port;
}

}  // namespace

std::optional<uid_t> owner_in(std::string_view table, std::uint16_t local_port, std::uint16_t remote_port) {
  bool header = true;
  while (!table.empty()) {
    const auto eol = table.find('\n');
    std::string_view line = table.substr(0, eol);
    table = eol == std::string_view::npos ? std::string_view{} : table.substr(eol + 1);
    if (std::exchange(header, false)) continue;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    next_field(line);
    const auto local = next_field(line);
    const auto remote = next_field(line);
    const auto state = next_field(line);
    for (int skip = 0; skip < 3; ++skip) next_field(line);
    const auto uid_text = next_field(line);
    next_field(line);  // timeout
    const auto inode = next_field(line);
    if (!is_loopback_endpoint(local, local_port) || !is_loopback_endpoint(remote, remote_port)) continue;
    // A closed socket waiting out its close (FIN_WAIT2 or TIME_WAIT, held by
    // no process) is listed with uid 0, which is nobody's, least of all root's.
    if ((state == "05" || state == "06") && inode == "0") return std::nullopt;
    uid_t uid = 0;
    auto [end, ec] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    if (ec != std::errc() || end != uid_text.data() + uid_text.size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> owner(std::uint16_t local_port, std::uint16_t remote_port) {
  auto table = base::files::read("/proc/net/tcp");
  if (!table) return std::nullopt;
  return owner_in(*table, local_port, remote_port);
}

bool peer_is_same_user(int fd) {
  sockaddr_in self{};
  sockaddr_in peer{};
  socklen_t self_len = sizeof self;
  socklen_t peer_len = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return false;
  if (self.sin_family != AF_INET || peer.sin_family != AF_INET ||
      peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
    return false;
  // The peer's socket is the one whose local end is our remote end.
  const auto uid = owner(ntohs(peer.sin_port), ntohs(self.sin_port));
  return uid && *uid == ::geteuid();
}

}  // namespace kestrune::app::socket_owner
