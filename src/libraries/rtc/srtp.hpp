#pragma once
// SRTP and SRTCP (RFC 3711, RFC 7714 for AES-GCM) through libsrtp2: one
// session protects what we send, another unprotects what we receive, each
// keyed from the DTLS export. libsrtp's types stay in the .cpp.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "rtc/dtls.hpp"

namespace kestrune::rtc {

class SrtpSession {
 public:
  enum class Direction : std::uint8_t { outbound, inbound };

  // `key` is master key followed by master salt, as SrtpKeys hold them.
  [[nodiscard]] static Result<SrtpSession> create(SrtpProfile profile, std::span<const std::uint8_t> key,
                                                  Direction direction);
  SrtpSession(SrtpSession&&) noexcept;
  SrtpSession& operator=(SrtpSession&&) noexcept;
  ~SrtpSession();

  // In place: `packet` grows by the tag on protect and shrinks on unprotect.
  // Failures (bad tag, replay, too short) leave an error and the bytes are to be dropped.
  Result<void> protect_rtp(std::vector<std::uint8_t>& packet);
  Result<void> unprotect_rtp(std::vector<std::uint8_t>& packet);
  Result<void> protect_rtcp(std::vector<std::uint8_t>& packet);
  Result<void> unprotect_rtcp(std::vector<std::uint8_t>& packet);

  // The most bytes protect adds.
  static constexpr std::size_t kMaxTrailer = 148;

 private:
  SrtpSession() = default;
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace kestrune::rtc
