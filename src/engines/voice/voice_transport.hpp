#pragma once
// The voice session's transports: one connection per transport the
// forwarding unit created, configured from its "transport_created" reply
// (no SDP): one Opus codec, the SFU's ICE candidates and credentials, its
// DTLS fingerprint, our DTLS client role. Also the consumed streams of the
// receive transport, and the local address announced as our candidate.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/log.hpp"
#include "rtc/address.hpp"

namespace kestrune::rtc {
class Rtc;
struct RtcConfig;
}  // namespace kestrune::rtc

namespace kestrune::voice {

struct TransportInfo;

// The configuration every voice transport uses: only Opus on `payload_type`.
[[nodiscard]] rtc::RtcConfig voice_config(std::uint8_t payload_type);

// A connection toward one of the forwarding unit's transports, before any
// media section: our host candidate (the address the system routes toward
// the unit's first candidate, else 127.0.0.1, with the port of
// `local_socket`), full ICE as the controlling side, the unit's credentials,
// candidates and DTLS fingerprint, and our DTLS client started. Its warning
// and info lines go to `log`, starting with `prefix` ("voice").
[[nodiscard]] Result<std::unique_ptr<rtc::Rtc>> open_transport(rtc::RtcConfig config,
                                                               const rtc::Address& local_socket,
                                                               const TransportInfo& transport,
                                                               const base::log::Logger& log,
                                                               std::string_view prefix);

// `local_socket` is the address the transport's UDP socket is bound to (only
// its port is used); `ssrc` is used when `send` is set.
[[nodiscard]] Result<std::unique_ptr<rtc::Rtc>> build_rtc(const rtc::Address& local_socket,
                                                          const TransportInfo& transport,
                                                          std::string_view mid, bool send, std::uint32_t ssrc,
                                                          std::uint8_t payload_type);

// Declares the consumer's media section and expects its stream (NACK off);
// none, and nothing changed, when its parameters carry no SSRC.
[[nodiscard]] std::optional<std::uint32_t> register_consumer(rtc::Rtc& rtc, std::string_view mid,
                                                             const nlohmann::json& rtp_parameters);

// The local IP (port 0) the system would use towards `target`; nothing is sent.
[[nodiscard]] Result<rtc::Address> local_outbound_ip(const rtc::Address& target);

// The digest bytes of a fingerprint text "AB:cd:1": the pieces that read as
// hexadecimal 0-255 (optional "+"), in order; others are left out.
[[nodiscard]] std::vector<std::uint8_t> fingerprint_digest(std::string_view value);

}  // namespace kestrune::voice
