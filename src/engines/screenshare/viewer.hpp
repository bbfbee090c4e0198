#pragma once
// Watching one member's live screen share, on a thread "screenshare-viewer"
// with its own single-threaded runtime:
//   1. negotiate a receive-only WebRTC transport with the forwarding unit
//      over the voice signalling (no SDP), consume the share's H.264 video
//      ("v1") and, when there is one and the server offers Opus, its audio ("ra0");
//   2. open a native video window "Screen Share" that creates the GPU device
//      the window and the decoder then share (the hand-over);
//   3. run the "screenshare-decode" thread and the receive loop until the
//      user stops watching or the window goes away;
//   4. close the window and the consumers, then report the end.
//
//   auto started = spawn_screenshare_viewer(std::move(args));  // "failed to spawn screenshare-viewer thread"
//   ...events: WindowOpened, DoubleClick, Press, Overlay, and last Ended
//   stop_tx.send();                                           // or drop it

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "media/device.hpp"
#include "models/prefs_audio.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "rt/session_thread.hpp"
#include "rt/task.hpp"
#include "screenshare/gpu_component.hpp"
#include "video/native_window.hpp"
#include "video/overlay.hpp"

namespace kestrune::screenshare::viewer {

namespace viewer_event {
// Once, after everything is released; always the last. `error` says why a
// viewer that was not stopped could not show the stream.
struct Ended {
  std::optional<std::string> error;
};
struct WindowOpened {
  video::native_window::WindowHandle window;  // requested, its device not made yet
};
struct DoubleClick {};
struct Press {};  // a press that does not complete a double click
struct Overlay {
  video::overlay::OverlayAction action;
};
}  // namespace viewer_event

using ViewerEvent = std::variant<viewer_event::Ended, viewer_event::WindowOpened, viewer_event::DoubleClick,
                                 viewer_event::Press, viewer_event::Overlay>;

// Where the viewer's events go; called from the viewer's threads. An owner
// that has gone simply drops them.
using EventSink = std::function<void(ViewerEvent)>;

struct ViewerArgs {
  std::string session_id;  // a fresh UUID: every request's "session_id"
  std::string channel_id;
  std::string producer_id;                                       // the share's video
  std::optional<std::string> audio_producer_id;                  // the same sharer's share audio, when known
  models::AudioSettings audio;                                   // opens the share-audio output
  std::shared_ptr<media::Host> audio_host = media::alsa_host();  // of that output
  // Codes the video: makes the window's device and decodes on it.
  std::shared_ptr<gpu::VideoComponent> video = gpu::vulkan_video_component();
  std::shared_ptr<rt::AtomicF32> volume;  // share-audio gain, also the overlay's slider
  std::shared_ptr<video::overlay::SharedOverlay> overlay;
  rt::Receiver<nlohmann::json> inbox;  // every reply carrying the session id
  EventSink events;
  std::optional<rt::Sender<std::string>> ws;  // none: every request is lost and the session waits
  rt::OneshotReceiver<> stop;                 // a message or a dropped sender
};

// Starts the viewer's thread and returns at once; `threads` owns it (the
// program's owner keeps them, and joins them at the quit) until it has ended.
// Fails with "failed to spawn screenshare-viewer thread" (the arguments are
// then released without any event).
[[nodiscard]] Result<void> spawn_screenshare_viewer(rt::SessionThreads& threads, ViewerArgs args);

// The thread's body: the session, its log line, then Ended.
[[nodiscard]] rt::Task<void> run_viewer(ViewerArgs args);

// The whole session, on the current task's thread.
[[nodiscard]] rt::Task<Result<void>> viewer_session(ViewerArgs& args);

}  // namespace kestrune::screenshare::viewer
