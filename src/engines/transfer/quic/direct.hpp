#pragma once
// The direct path of a session: find the server's STUN address, gather, swap
// descriptions in "file_signal" messages, and connect while still listening
// to the other side (which may give up and ask for the relay).

#include <cstdint>
#include <optional>
#include <string>

#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "rtc/address.hpp"
#include "transfer/transfer_session.hpp"

namespace kestrune::transfer::quic {

inline constexpr auto kConnectLimit = std::chrono::seconds(12);
inline constexpr auto kConnectingSignalWait = std::chrono::seconds(24);

// The host part of a server address: before its last ":", brackets removed.
[[nodiscard]] std::string stun_host(const std::string& server);

// The first IPv4 address of the server's host at `port`; none for port 0,
// a failed lookup or no IPv4 address.
[[nodiscard]] rt::Task<std::optional<rtc::Address>> stun_addr(std::string server, std::uint16_t port);

// The two limits of connecting; tests shorten them.
struct DirectLimits {
  rt::Duration connect = kConnectLimit;
  // Each signal wait while connecting, restarted after every ignored signal.
  rt::Duration signal_wait = kConnectingSignalWait;
};

// The built-in direct path, for Session::direct (the UI side installs it in
// every session it starts).
[[nodiscard]] DirectPath direct_path(DirectLimits limits = {});

}  // namespace kestrune::transfer::quic
