/*
 * Turns one master key and salt into a libsrtp session and runs packets through it in place. The
 * create function starts the library, builds a policy for both RTP and RTCP and hands it to
 * libsrtp; the four packet methods then share that one session. Each of them reports libsrtp's
 * status through check, so a failure comes back as an error Result.
 */
#include "rtc/srtp.hpp"

#include <srtp2/srtp.h>

#include <mutex>

#include <fmt/format.h>

namespace kestrune::rtc {

struct SrtpSession::Context {
  srtp_t session = nullptr;
  ~Context() {
    if (session != nullptr) srtp_dealloc(session);
  }
};

namespace {

Result<void> library() {
  // The static runs srtp_init once, on the first call, and keeps its status, so a failed start is
  // reported again by later calls without a retry.
  static srtp_err_status_t status = srtp_init();
  if (status != srtp_err_status_ok) return fail(fmt::format("SRTP: library start failed ({})", int(status)));
  return {};
}

Result<void> check(srtp_err_status_t status, const char* what) {
  if (status == srtp_err_status_ok) return {};
  return fail(fmt::format("SRTP: {} failed ({})", what, int(status)));
}

}  // namespace

Result<SrtpSession> SrtpSession::create(SrtpProfile profile, std::span<const std::uint8_t> key,
                                        Direction direction) {
  KESTRUNE_TRY(library());
  srtp_policy_t policy{};
  // The cast works only while SrtpProfile's values equal libsrtp's own profile numbers.
  auto p = static_cast<srtp_profile_t>(profile);
  KESTRUNE_TRY(check(srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, p), "profile"));
  KESTRUNE_TRY(check(srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, p), "profile"));
  // For AES-128 counter mode with HMAC-SHA1 this is 16 + 14 = 30 bytes, for AES-128-GCM 16 + 12 =
  // 28.
  std::size_t expected = srtp_profile_get_master_key_length(p) + srtp_profile_get_master_salt_length(p);
  if (key.size() != expected)
    return fail(fmt::format("SRTP: key of {} bytes, {} expected", key.size(), expected));
  // The policy wants a pointer to non-const bytes, hence the copy; it has to live until
  // srtp_create has derived the session keys.
  std::vector<std::uint8_t> material(key.begin(), key.end());
  policy.key = material.data();
  policy.ssrc.type = direction == Direction::outbound ? ssrc_any_outbound : ssrc_any_inbound;
  policy.window_size = 1024;  // room for reordering
  // Protecting the same sequence number twice fails, so a retransmission must resend the bytes
  // already protected.
  policy.allow_repeat_tx = 0;
  SrtpSession out;
  out.context_ = std::make_unique<Context>();
  KESTRUNE_TRY(check(srtp_create(&out.context_->session, &policy), "session"));
  return out;
}

// Defaulted here, where Context is complete, because unique_ptr needs the full type to delete it.
// A moved-from session has no context and must not be used.
SrtpSession::SrtpSession(SrtpSession&&) noexcept = default;
SrtpSession& SrtpSession::operator=(SrtpSession&&) noexcept = default;
SrtpSession::~SrtpSession() = default;

Result<void> SrtpSession::protect_rtp(std::vector<std::uint8_t>& packet) {
  if (packet.size() < 12) return fail("SRTP: packet too short");
  auto length = static_cast<int>(packet.size());
  // libsrtp writes the tag behind the payload in the same buffer, so the room must exist before
  // the call. With a 10-byte tag, a 100-byte packet comes back with length 110 and is cut to that;
  // on failure it returns to 100.
  packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
  auto status = srtp_protect(context_->session, packet.data(), &length);
  packet.resize(status == srtp_err_status_ok ? static_cast<std::size_t>(length)
                                             : packet.size() - SRTP_MAX_TRAILER_LEN);
  return check(status, "protect");
}

Result<void> SrtpSession::unprotect_rtp(std::vector<std::uint8_t>& packet) {
  if (packet.size() < 12) return fail("SRTP: packet too short");
  auto length = static_cast<int>(packet.size());
  auto status = srtp_unprotect(context_->session, packet.data(), &length);
  if (status == srtp_err_status_ok) packet.resize(static_cast<std::size_t>(length));
  return check(status, "unprotect");
}

Result<void> SrtpSession::protect_rtcp(std::vector<std::uint8_t>& packet) {
  if (packet.size() < 8) return fail("SRTCP: packet too short");
  auto length = static_cast<int>(packet.size());
  // SRTCP also appends a 4-byte word with its packet index, on top of the RTP trailer.
  packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
  auto status = srtp_protect_rtcp(context_->session, packet.data(), &length);
  packet.resize(status == srtp_err_status_ok ? static_cast<std::size_t>(length)
                                             : packet.size() - SRTP_MAX_TRAILER_LEN - 4);
  return check(status, "protect_rtcp");
}

Result<void> SrtpSession::unprotect_rtcp(std::vector<std::uint8_t>& packet) {
  if (packet.size() < 8) return fail("SRTCP: packet too short");
  auto length = static_cast<int>(packet.size());
  auto status = srtp_unprotect_rtcp(context_->session, packet.data(), &length);
  if (status == srtp_err_status_ok) packet.resize(static_cast<std::size_t>(length));
  return check(status, "unprotect_rtcp");
}

}  // namespace kestrune::rtc
