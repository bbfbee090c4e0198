/*
 * Builds one share's media path from UDP socket to WebRTC connection, plus the JSON that describes
 * its streams to the forwarding unit. A session binds a socket, reads the chosen port back with
 * local_address and passes that address to build_video_rtc, which turns the payload types into a
 * codec list through share_config. The JSON functions are separate from the connection: with no
 * SDP to tie the two together, the caller must give both the same payload types and SSRCs.
 */
#include "screenshare/share_rtc.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "rtc/rtc.hpp"
#include "screenshare/send_log.hpp"
#include "voice/voice_signalling.hpp"
#include "voice/voice_transport.hpp"

namespace kestrune::screenshare::rtc {

namespace krtc = kestrune::rtc;
using nlohmann::json;

namespace {

// Asked for in each direction. A large frame leaves or arrives as a burst of datagrams, and what a
// full receive buffer cannot hold is lost.
constexpr int kSocketBuffer = 4 * 1024 * 1024;

// Call it straight after the failed call, since a later library call may overwrite errno.
Error system_error() { return Error(ErrorKind::system, std::strerror(errno), errno); }

}  // namespace

Result<std::unique_ptr<UdpSocket>> bind_video_udp_socket() {
  return bind_video_udp_socket(rt::local_io_context());
}

// Until assign succeeds the descriptor is a bare int that nothing owns, so each failure after
// ::socket has to leave through close_with.
Result<std::unique_ptr<UdpSocket>> bind_video_udp_socket(boost::asio::io_context& context) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_error());
  // The error is built as the argument, before ::close runs, so closing cannot replace the errno
  // being reported.
  auto close_with = [fd](Error e) -> Result<std::unique_ptr<UdpSocket>> {
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  // A size above the kernel's limit is no error here: the call succeeds with a smaller buffer.
  // Only a real refusal gives up the socket.
  for (int option : {SO_RCVBUF, SO_SNDBUF})
    if (::setsockopt(fd, SOL_SOCKET, option, &kSocketBuffer, sizeof kSocketBuffer) != 0)
      return close_with(system_error());
  // The flags are read first and written back with O_NONBLOCK added, because F_SETFL replaces the
  // whole set.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return close_with(system_error());
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel pick a free one, so several shares can run side by side; local_address
  // finds out which.
  any.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return close_with(system_error());
  auto socket = std::make_unique<UdpSocket>(context);
  boost::system::error_code ec;
  // On success the Asio socket owns the descriptor and closes it. On failure it has not taken it,
  // so close_with closes it exactly once.
  socket->assign(boost::asio::ip::udp::v4(), fd, ec);
  if (ec) return close_with(Error(ec.message()));
  return socket;
}

Result<krtc::Address> local_address(UdpSocket& socket) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (::getsockname(socket.native_handle(), reinterpret_cast<sockaddr*>(&storage), &size) != 0)
    return std::unexpected(system_error());
  auto address = krtc::Address::from_sockaddr(reinterpret_cast<sockaddr*>(&storage));
  if (!address) return fail("local address of another family");
  return *address;
}

krtc::RtcConfig share_config(std::uint8_t h264_pt, std::optional<std::uint8_t> h264_rtx_pt,
                             std::optional<std::uint8_t> opus_pt) {
  krtc::RtcConfig config = krtc::RtcConfig::defaults();
  // The defaults supply the other settings; their codecs must go, or the connection would accept
  // formats the unit was never told about.
  config.codecs.clear();
  krtc::Codec h264;
  h264.kind = krtc::MediaKind::video;
  h264.payload_type = h264_pt;
  h264.rtx_payload_type = h264_rtx_pt;
  h264.name = "H264";
  h264.clock_rate = 90000;
  h264.channels = 0;
  // Keep in step with the "parameters" in video_produce_params, which state the same three values
  // to the unit.
  h264.format_parameters = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
  h264.feedback = {.transport_cc = true, .nack = true, .pli = true, .fir = true, .remb = true};
  config.codecs.push_back(h264);
  if (opus_pt) {
    krtc::Codec opus;
    opus.kind = krtc::MediaKind::audio;
    opus.payload_type = *opus_pt;
    opus.name = "opus";
    opus.clock_rate = 48000;
    opus.channels = 2;
    opus.use_inband_fec = true;
    opus.format_parameters = "useinbandfec=1";
    // No NACK for audio: a lost packet is left to Opus's in-band error correction instead of being
    // sent again.
    opus.feedback = {.transport_cc = true, .nack = false, .pli = false, .fir = false, .remb = false};
    config.codecs.push_back(opus);
  }
  return config;
}

Result<std::unique_ptr<krtc::Rtc>> build_video_rtc(
    const krtc::Address& local, const voice::TransportInfo& transport, std::string_view mid,
    std::optional<std::uint32_t> send_ssrc, std::uint8_t h264_pt, std::optional<std::uint8_t> h264_rtx_pt,
    std::optional<std::uint8_t> opus_pt) {
  auto connection = KESTRUNE_TRY(voice::open_transport(share_config(h264_pt, h264_rtx_pt, opus_pt), local,
                                                       transport, send::logger(), "screenshare"));
  // The section comes first because the sending stream is attached to it by `mid`. Without
  // `send_ssrc` the connection has the section but no stream to send on.
  connection->declare_media(std::string(mid), krtc::MediaKind::video);
  if (send_ssrc) KESTRUNE_TRY(connection->declare_send_stream(mid, *send_ssrc));
  return connection;
}

json video_produce_params(std::uint8_t h264_pt, std::uint32_t ssrc) {
  // json::array is spelled out because nlohmann turns braces holding only string-keyed pairs into
  // an object: {{"ssrc", 7}} is an object, and the array around it makes the list of encodings.
  return {
      {"mid", "v0"},
      {"codecs",
       json::array(
           {{{"mimeType", "video/H264"},
             {"payloadType", static_cast<unsigned>(h264_pt)},
             {"clockRate", 90000u},
             {"parameters",
              {{"level-asymmetry-allowed", 1u}, {"packetization-mode", 1u}, {"profile-level-id", "42e01f"}}},
             {"rtcpFeedback",
              json::array({{{"type", "nack"}}, {{"type", "nack"}, {"parameter", "pli"}}})}}})},
      {"headerExtensions", json::array()},
      {"encodings", json::array({{{"ssrc", ssrc}}})},
      {"rtcp", {{"cname", "kestrune"}, {"reducedSize", true}}},
  };
}

namespace {
// The Opus entry both audio records share; each adds its payload-type key.
json share_audio_codec() {
  return {{"mimeType", "audio/opus"},
          {"clockRate", 48000u},
          {"channels", 2u},
          {"parameters", {{"useinbandfec", 1u}, {"stereo", 1u}}},
          {"rtcpFeedback", json::array()}};
}
}  // namespace

json share_audio_produce_params(std::uint8_t opus_pt, std::uint32_t ssrc) {
  json codec = share_audio_codec();
  // A producer names the payload type it really sends, hence "payloadType"; the capabilities below
  // only state a wish, under "preferredPayloadType".
  codec["payloadType"] = static_cast<unsigned>(opus_pt);
  return {
      {"mid", "sa0"},
      {"codecs", json::array({codec})},
      {"headerExtensions", json::array()},
      {"encodings", json::array({{{"ssrc", ssrc}}})},
      {"rtcp", {{"cname", "kestrune-share"}, {"reducedSize", true}}},
  };
}

json share_audio_consumer_capabilities(std::uint8_t opus_pt) {
  json codec = share_audio_codec();
  codec["kind"] = "audio";
  codec["preferredPayloadType"] = static_cast<unsigned>(opus_pt);
  return {{"codecs", json::array({codec})}, {"headerExtensions", json::array()}};
}

}  // namespace kestrune::screenshare::rtc
