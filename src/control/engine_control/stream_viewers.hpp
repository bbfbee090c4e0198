#pragma once
// Watching streams: what a stream viewer thread is given, what it reports to
// the UI thread, and how the rest of the program opens, places and closes
// viewers.
//
//   engine_control::toggle_watch_stream(state, channel_id, user_id, name, producer_id);
//
// A viewer runs on a thread of its own; its task on the UI thread applies the
// viewer's events, and nothing waits for the server. The program's owner
// gives the state's engines the viewer engine (decoding, the native window);
// without one, as in tests that give none, a viewer ends at once and the
// notice line says that viewing is not available.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "media/device.hpp"
#include "models/prefs_audio.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "rt/session_thread.hpp"
#include "rt/task.hpp"
#include "screenshare/gpu_component.hpp"
#include "state/handle.hpp"
#include "state/values.hpp"
#include "video/native_window.hpp"
#include "video/overlay.hpp"

namespace kestrune::engine_control::viewer {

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
  std::shared_ptr<media::Host> audio_host = media::alsa_host();  // where the share audio plays
  std::shared_ptr<rt::AtomicF32> volume;  // the stream's playback volume, starts at 1.0
  std::shared_ptr<video::overlay::SharedOverlay> overlay;
  rt::Receiver<nlohmann::json> inbox;  // replies for this session, fed by the event socket
  rt::Sender<ViewerEvent> events;
  std::optional<rt::Sender<std::string>> ws;  // the voice server's socket
  rt::OneshotReceiver<> stop;
};

}  // namespace kestrune::engine_control::viewer

namespace kestrune::engine_control {

// What one open viewer's engine keeps, beside its record in
// `streams.viewers`. Released in this order when it goes; dropping it sends
// nothing to the window.
struct ViewerLinks {
  rt::OneshotSender<> stop;
  std::optional<video::native_window::WindowHandle> window;  // absent until the window exists
  std::shared_ptr<video::overlay::SharedOverlay> overlay;
  rt::JoinHandle<void> task;
};

// The open viewers' links, by producer id; UI thread only.
[[nodiscard]] std::map<std::string, ViewerLinks>& viewer_links(const state::AppState& state);

// Stops the viewer of the producer and forgets its placement and marks.
void close_viewer(const state::AppState& state, const std::string& producer_id);
// Pops the viewer out of the dock into a window of its own.
void popout_viewer(const state::AppState& state, const std::string& producer_id);

// Stops watching the stream when a viewer of the producer is open, else opens one.
void toggle_watch_stream(const state::AppState& state, const std::string& channel_id,
                         const std::string& user_id, const std::string& name, const std::string& producer_id);

// Opens a viewer for the stream; a resume record is applied once its window exists.
void open_viewer(const state::AppState& state, std::string channel_id, std::string user_id, std::string name,
                 std::string producer_id, std::optional<state::StreamResume> resume);

// What starts a viewer thread (engine_control::Starters::viewer in the state's
// engines; none in a state made without the program's owner).
using ViewerStarter = std::function<void(viewer::ViewerInputs)>;
// The screen-share viewer engine (screenshare/viewer.hpp), which the
// program's owner starts viewers with, its threads owned by `threads`, its
// video coded by `video` and shown in a window among `windows`.
[[nodiscard]] ViewerStarter viewer_engine_starter(rt::SessionThreads& threads,
                                                  std::shared_ptr<screenshare::gpu::VideoComponent> video,
                                                  std::shared_ptr<video::native_window::Windows> windows);

}  // namespace kestrune::engine_control
