#pragma once
// Who owns a loopback TCP socket, read from the kernel's socket table
// (/proc/net/tcp), so that a local port can be trusted only when the process
// on its other end runs as the same user as we do.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::app::socket_owner {

// The uid of the IPv4 socket whose local end is 127.0.0.1:`local_port` and
// whose remote end is 127.0.0.1:`remote_port`, or nothing when the table has
// no such socket or cannot be read.
[[nodiscard]] std::optional<uid_t> owner(std::uint16_t local_port, std::uint16_t remote_port);

// The same lookup over a table's text (the format of /proc/net/tcp).
[[nodiscard]] std::optional<uid_t> owner_in(std::string_view table, std::uint16_t local_port,
                                            std::uint16_t remote_port);

// The two ends of a connected socket: its peer is ours when the socket on the
// peer's side of the connection belongs to our user.
[[nodiscard]] bool peer_is_same_user(int fd);

}  // namespace kestrune::app::socket_owner
