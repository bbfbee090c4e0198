#pragma once
// The receiving side's conversation with the forwarding unit, shared by the
// stream viewer and listen-along: the receive transport's set-up up to its
// connect request, the wait for a consumer, reading its streams out of
// "rtp_parameters", the connect wait that also takes the server's refusal,
// the consumers held until the session ends, and the time limit that every
// signalling wait runs under.
// The general waits and request writers are voice/voice_signalling.hpp's.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "rt/combinators.hpp"
#include "rt/task.hpp"
#include "rtc/address.hpp"
#include "screenshare/viewer_transport.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::screenshare::viewer {

// A server that never answers must not hold a session for ever.
inline constexpr std::chrono::seconds kSignallingWait{10};

// The session's end of its signalling: where requests go, where replies come
// from, the stop signal, and the backlog of replies set aside.
struct Signalling {
  const std::optional<rt::Sender<std::string>>& ws;
  voice::SignalInbox& inbox;
  voice::StopSignal& stop;
  voice::Backlog& backlog;
};

// Which Opus payload type the receiving transport takes.
enum class OpusNeed : std::uint8_t {
  Unused,     // no audio section
  IfOffered,  // an audio section when the server offers Opus
  Required,   // "no Opus codec in server capabilities" without it (looked up before H.264)
};

// A receive transport whose "connect_transport" has been sent.
struct ReceiveTransport {
  std::uint8_t h264_pt = 0;
  std::optional<std::uint8_t> opus_pt;
  voice::TransportInfo info;
  std::unique_ptr<UdpSocket> socket;
  kestrune::rtc::Address local;
  std::unique_ptr<kestrune::rtc::Rtc> rtc;
};

// "get_rtp_capabilities", the payload types ("no H.264 codec in server
// capabilities" without H.264), "create_recv_transport", the UDP socket, the
// connection with the video section `video_mid` (H.264 with its RTX payload
// type, H.264 + 1, when `rtx`) and "connect_transport". Each reply is waited
// for within kSignallingWait; the caller waits for the connection its own way.
[[nodiscard]] rt::Task<Result<ReceiveTransport>> open_receive_transport(Signalling link,
                                                                        std::string session_id,
                                                                        std::string channel_id,
                                                                        std::string video_mid, OpusNeed opus,
                                                                        bool rtx);

// The consumers the server holds for a session: each is closed
// ("close_consumer") once, by close() or when the holder goes, whatever ended
// the session.
class HeldConsumers {
 public:
  explicit HeldConsumers(const std::optional<rt::Sender<std::string>>& ws) : ws_(ws) {}
  ~HeldConsumers() { close(); }
  HeldConsumers(const HeldConsumers&) = delete;
  HeldConsumers& operator=(const HeldConsumers&) = delete;

  void hold(std::string consumer_id) { ids_.push_back(std::move(consumer_id)); }
  void close();

 private:
  const std::optional<rt::Sender<std::string>>& ws_;
  std::vector<std::string> ids_;
};

// A "consumed" reply.
struct Consumed {
  std::string id;
  std::string producer_id;
  nlohmann::json rtp_parameters;
};

// The answer to a consume request for `producer_id`: the reply; none after
// an "error" reply (logged "screenshare: viewer consume {} failed: {}") or a
// closed inbox; the cancelled error "viewer session cancelled" on stop.
// Everything else, "consumed" for other producers too, goes to the backlog.
[[nodiscard]] rt::Task<Result<std::optional<Consumed>>> await_consumed(voice::Backlog& backlog,
                                                                       voice::SignalInbox& inbox,
                                                                       voice::StopSignal& stop,
                                                                       std::string producer_id);

// "transport_connected" for `transport_id`; an "error" reply ends the wait
// with "connect_transport failed: {}" (the server's message). Other values go
// to the backlog; stop and a closed inbox as voice::next_voice_msg.
[[nodiscard]] rt::Task<Result<void>> await_connected_or_refused(voice::Backlog& backlog,
                                                                voice::SignalInbox& inbox,
                                                                voice::StopSignal& stop,
                                                                std::string transport_id);

// "encodings"[0]["ssrc"] and "encodings"[0]["rtx"]["ssrc"]: non-negative
// JSON integers only, cut to their low 32 bits.
[[nodiscard]] std::optional<std::uint32_t> consumed_ssrc(const nlohmann::json& rtp_parameters);
[[nodiscard]] std::optional<std::uint32_t> consumed_rtx_ssrc(const nlohmann::json& rtp_parameters);

// Runs `wait` for at most `limit`; past it fails with "timed out waiting for {what}".
template <class T>
[[nodiscard]] rt::Task<Result<T>> within_limit(std::string what, rt::Task<Result<T>> wait,
                                               std::chrono::milliseconds limit = kSignallingWait) {
  auto r = co_await rt::timeout(limit, std::move(wait));
  if (!r && r.error().is(ErrorKind::timed_out))
    co_return fail(Error::timed_out(fmt::format("timed out waiting for {}", what)));
  co_return r;
}

}  // namespace kestrune::screenshare::viewer
