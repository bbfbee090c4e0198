#pragma once
// The network half of a stream viewer: one loop on the session's runtime
// that feeds the WebRTC transport with datagrams and timer ticks, sends what
// it wants to send, puts the H.264 pictures it receives (reassembled from
// their RTP packets) on the decode thread's queue, decodes share audio
// straight to its output, turns the decoder's keyframe requests into RTCP
// PLIs and passes the window's input on to the UI. RTP loss on the video is
// counted and logged every 2 s.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "rtc/address.hpp"
#include "screenshare/share_audio_out.hpp"
#include "screenshare/viewer.hpp"
#include "screenshare/viewer_audio.hpp"
#include "screenshare/viewer_transport.hpp"
#include "screenshare/viewer_units.hpp"
#include "video/overlay.hpp"

namespace kestrune::rtc {
class Rtc;
}

namespace kestrune::screenshare::viewer {

// The share's audio, while it is consumed and playable.
struct ViewerAudio {
  share_audio_out::ShareAudioOut output;
  OpusStereoDecoder decoder;
  std::uint8_t channels = 2;
  std::string mid = "ra0";
};

// Loss between the video pictures of one statistics window.
struct RtpLossStats {
  std::optional<std::uint64_t> last_seq;  // last packet of the previous picture (extended)
  std::chrono::steady_clock::time_point window_start;
  std::uint64_t received = 0;
  std::uint64_t lost = 0;
  std::uint64_t gaps = 0;
};

// One picture of packets `first` to `last` (extended sequence numbers)
// counted at `now`; once the window is 2 s old, logs its line and starts a
// new window (`last_seq` carries on).
void account_loss(RtpLossStats& stats, std::uint64_t first, std::uint64_t last,
                  std::chrono::steady_clock::time_point now);

struct LoopInputs {
  kestrune::rtc::Address local;  // every datagram's destination as told to the transport
  kestrune::rtc::Rtc& transport;
  UdpSocket& socket;
  AccessUnitSender& units;
  ViewerAudio* audio;  // none: "ra0" is dropped like any other media
  rt::Receiver<std::monostate>& keyframe_requests;
  rt::Receiver<std::monostate>& double_clicks;
  rt::Receiver<std::monostate>& presses;
  rt::Receiver<video::overlay::OverlayAction>& overlay_actions;
  const EventSink& events;
  rt::OneshotReceiver<>& stop;
  rt::OneshotReceiver<>& window_closed;
  std::string video_mid;
  std::uint32_t video_ssrc = 0;  // media SSRC of the PLIs
  std::uint32_t local_ssrc = 0;  // their sender SSRC
};

// Until the stop signal or the window's closed notice; never fails.
[[nodiscard]] rt::Task<void> viewer_loop(LoopInputs in);

}  // namespace kestrune::screenshare::viewer
