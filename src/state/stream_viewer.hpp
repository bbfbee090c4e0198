#pragma once
// What a stream viewer thread is given and what it reports to the UI thread.
// The program installs the viewer engine (decoding, the native window) at
// startup with install_viewer_starter (voice_join.hpp); without one, as in
// tests that install none, a viewer ends at once and the notice line says
// that viewing is not available.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "models/prefs_audio.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "video/native_window.hpp"
#include "video/overlay.hpp"

namespace kestrune::state::viewer {

namespace viewer_event {
// The viewer session has finished; `error` says why one that was not
// stopped could not show the stream.
struct Ended {
  std::optional<std::string> error;
};
struct WindowOpened {
  video::native_window::WindowHandle window;
};
struct DockRequest {};
struct SelectRequest {};
enum class OverlayKind : std::uint8_t { Fullscreen = 0, TogglePopOut = 1, StopViewing = 2 };
struct Overlay {
  OverlayKind kind = OverlayKind::Fullscreen;
};
}  // namespace viewer_event

using ViewerEvent = std::variant<viewer_event::Ended, viewer_event::WindowOpened, viewer_event::DockRequest,
                                 viewer_event::SelectRequest, viewer_event::Overlay>;

struct ViewerInputs {
  std::string session_id;
  std::string channel_id;
  std::string producer_id;
  std::optional<std::string> audio_producer_id;  // the sharer's screen-share audio, when known
  models::AudioSettings audio;
  std::shared_ptr<rt::AtomicF32> volume;  // the stream's playback volume, starts at 1.0
  std::shared_ptr<video::overlay::SharedOverlay> overlay;
  rt::Receiver<nlohmann::json> inbox;  // replies for this session, fed by the event socket
  rt::Sender<ViewerEvent> events;
  std::optional<rt::Sender<std::string>> ws;  // the voice server's socket
  rt::OneshotReceiver<> stop;
};

}  // namespace kestrune::state::viewer
