#pragma once
// The server-reflexive address of a UDP socket: a STUN binding request to
// the server, resent every 400 ms for at most 1.5 s, answered only by a
// binding success from exactly the server's address with the same
// transaction. Blocking: run it on a blocking worker.

#include <chrono>
#include <optional>

#include "base/error.hpp"
#include "rtc/address.hpp"

namespace kestrune::transfer::quic {

inline constexpr auto kStunTotal = std::chrono::milliseconds(1500);
inline constexpr auto kStunResend = std::chrono::milliseconds(400);

// `fd` is a bound UDP socket of the server's family; none when no answer
// qualified in time.
[[nodiscard]] std::optional<rtc::Address> query_stun(int fd, const rtc::Address& server);

}  // namespace kestrune::transfer::quic
