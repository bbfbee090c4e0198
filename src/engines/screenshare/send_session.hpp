#pragma once
// A running screen share, from Go Live to `Ended`: the "screenshare-send"
// thread, the send session's signalling with the forwarding unit, the
// workers it starts (the encoder, the application-audio encoder, the
// now-playing watcher) and the paced send loop.
//
//   auto [stop_tx, stop_rx] = rt::oneshot<>();
//   send::spawn_screenshare_send(threads, {config, session_id, channel_id, std::move(inbox), events, ws,
//                                          std::move(stop_rx)});
//   ...
//   stop_tx.send();   // or drop it: the producers are closed, then `Ended`

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "models/stream.hpp"
#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "rt/session_thread.hpp"
#include "rt/task.hpp"
#include "rtc/address.hpp"
#include "screenshare/gpu_component.hpp"
#include "screenshare/send.hpp"
#include "screenshare/share_rtc.hpp"
#include "video/native_window.hpp"

namespace kestrune::rtc {
class Rtc;
}
namespace kestrune::desktop::portal {
class Stop;
}

namespace kestrune::screenshare::send {

// The bodies of the share's workers. The standard ones are the encoder
// (`run_encode`), the application-audio encoder (`run_audio_encode`) and the
// now-playing watcher; tests pass their own.
struct SendWorkers {
  // "screenshare-encode": returns when its capture ends or fails. The stop
  // ends a wait on the system's share dialog (quit, or the share ending first).
  std::function<Result<void>(ScreenShareConfig, SnapshotSink, rt::Sender<EncodedFrame>, KeyframeFlag,
                             rt::Sender<SendEvent>, const desktop::portal::Stop&)>
      encode;
  // "screenshare-audio-encode": returns when its capture ends or nobody
  // takes its packets; an error when its capture failed.
  std::function<Result<void>(app_audio::platform::AudioTarget, rt::Sender<OpusPacket>)> audio_encode;
  // Starts the now-playing watcher of a listen party; it ends when every
  // sender of `stop` is gone.
  std::function<void(std::optional<rt::Sender<std::string>> ws, std::string producer_id,
                     std::optional<std::string> source_name, rt::Receiver<std::monostate> stop)>
      now_playing;
  // How long each signalling reply is waited for.
  std::chrono::milliseconds reply_limit{10000};

  // The program's workers, coding the video with `video` and opening the
  // preview among `windows` (none: no preview).
  [[nodiscard]] static SendWorkers standard(
      std::shared_ptr<gpu::VideoComponent> video = gpu::vulkan_video_component(),
      std::shared_ptr<video::native_window::Windows> windows = nullptr);
};

// What the Go Live handler hands to the share's thread.
struct SendInputs {
  ScreenShareConfig config;
  std::string session_id;  // a fresh UUID, registered as its own media session
  std::string channel_id;
  rt::Receiver<nlohmann::json> inbox;  // the forwarding unit's replies for `session_id`
  rt::Sender<SendEvent> events;
  std::optional<rt::Sender<std::string>> ws;  // the event websocket's outgoing queue
  rt::OneshotReceiver<> cancel;
};

// Starts the thread "screenshare-send" among `threads` (whose owner joins
// it: the engines, at the quit) and returns at once. Its outcome reaches
// the UI only through `events`: `Ended` once, then the queue closes. When
// no thread can be made, `Ended` is sent here and the error says so, for
// the caller to tell the user.
Result<void> spawn_screenshare_send(rt::SessionThreads& threads, SendInputs inputs,
                                    SendWorkers workers = SendWorkers::standard());

// The thread's body on its runtime: the session, its log line, `Ended`.
[[nodiscard]] rt::Task<void> run_send(SendInputs& inputs, const SendWorkers& workers);

// Setup, workers, the send loop, then the producers closed.
[[nodiscard]] rt::Task<Result<void>> send_session(SendInputs& inputs, const SendWorkers& workers);

// What the paced send loop works with; the session keeps ownership.
struct SendLoopArgs {
  rt::Instant start;  // origin of every RTP timestamp
  kestrune::rtc::Address local;
  kestrune::rtc::Rtc& connection;
  rtc::UdpSocket& socket;
  rt::Receiver<EncodedFrame>& frames;
  std::optional<rt::Receiver<OpusPacket>>& audio;
  KeyframeFlag keyframe;
  rt::OneshotReceiver<>& cancel;
  std::string video_mid = "v0";
  std::string audio_mid = "sa0";
  std::uint8_t video_pt = 0;
  std::optional<std::uint8_t> audio_pt;  // present when share audio was negotiated
  std::uint32_t bitrate_kbps = 0;
  models::StreamProfile profile = models::StreamProfile::Quality;
};

// Success when `cancel` fires or its sender goes; "the capture ended"
// when the frame queue closes.
[[nodiscard]] rt::Task<Result<void>> send_loop(SendLoopArgs args);

// Transmits what the connection has to send and handles its events (a
// keyframe request sets `keyframe`); the connection's next deadline, or none
// after a transport error.
[[nodiscard]] rt::Task<std::optional<rt::Instant>> drain_send_outputs_logged(kestrune::rtc::Rtc& connection,
                                                                             rtc::UdpSocket& socket,
                                                                             const KeyframeFlag& keyframe);

}  // namespace kestrune::screenshare::send
