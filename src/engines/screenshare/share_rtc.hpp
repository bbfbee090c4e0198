#pragma once
// The media path of a share toward the forwarding unit: its UDP socket, the
// WebRTC connection configured from the unit's transport (no SDP: H.264 and,
// with share audio, Opus; the video section under the caller's media id) and
// the JSON records that describe the share's streams to the unit. Nothing
// here keeps state, so the sending, viewing and listening sessions share it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "rtc/address.hpp"

namespace kestrune::rtc {
class Rtc;
struct RtcConfig;
}  // namespace kestrune::rtc
namespace kestrune::voice {
struct TransportInfo;
}

namespace kestrune::screenshare::rtc {

using UdpSocket = boost::asio::ip::udp::socket;

// An IPv4 socket on 0.0.0.0 with a port of the system's choosing, 4 MiB
// receive and send buffers (the kernel caps them silently), non-blocking,
// on the current task's context (the session thread's own).
[[nodiscard]] Result<std::unique_ptr<UdpSocket>> bind_video_udp_socket();
// The same on a context of the caller's.
[[nodiscard]] Result<std::unique_ptr<UdpSocket>> bind_video_udp_socket(boost::asio::io_context& context);
// The address a socket is bound to.
[[nodiscard]] Result<kestrune::rtc::Address> local_address(UdpSocket& socket);

// The codecs of a share's connection: H.264 on `h264_pt` (with its RTX
// payload type when given), then Opus on `opus_pt` when given.
[[nodiscard]] kestrune::rtc::RtcConfig share_config(std::uint8_t h264_pt,
                                                    std::optional<std::uint8_t> h264_rtx_pt,
                                                    std::optional<std::uint8_t> opus_pt);

// The connection toward `transport`, with a video section `mid` and, when
// `send_ssrc` is given, a sending stream on it. `local` is the address the
// socket is bound to (its port is used). Fails only when DTLS cannot start;
// missing or malformed transport members fail the connection later.
[[nodiscard]] Result<std::unique_ptr<kestrune::rtc::Rtc>> build_video_rtc(
    const kestrune::rtc::Address& local, const voice::TransportInfo& transport, std::string_view mid,
    std::optional<std::uint32_t> send_ssrc, std::uint8_t h264_pt, std::optional<std::uint8_t> h264_rtx_pt,
    std::optional<std::uint8_t> opus_pt);

// The "rtp_parameters" of the share's video producer ("v0").
[[nodiscard]] nlohmann::json video_produce_params(std::uint8_t h264_pt, std::uint32_t ssrc);
// The "rtp_parameters" of the share's audio producer ("sa0").
[[nodiscard]] nlohmann::json share_audio_produce_params(std::uint8_t opus_pt, std::uint32_t ssrc);
// The "rtp_capabilities" of a request to consume a share's audio.
[[nodiscard]] nlohmann::json share_audio_consumer_capabilities(std::uint8_t opus_pt);

}  // namespace kestrune::screenshare::rtc
