// Stream viewers: opening one on its thread and the task that applies its
// events (the window coming up, a remembered look taken up once, docking,
// selection, fullscreen, pop-out, stop and end), closing, and popping out.

#include "engine_control/stream_viewers.hpp"

#include <mutex>

#include "api/install_id.hpp"
#include "base/log.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "screenshare/viewer.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"
#include "ui/tasks.hpp"

namespace kestrune::engine_control {

using state::AppState;
using state::AppStateRecord;
using state::StreamResume;
using state::ViewerLayoutMode;
using state::ViewerPlacement;
namespace detail = state::detail;

std::map<std::string, ViewerLinks>& viewer_links(const AppState& state) { return engines(state).viewers; }

namespace {

// Takes the viewer's record and links out of the state, if it is open.
std::optional<std::pair<state::OpenViewer, ViewerLinks>> take_viewer(const AppState& state,
                                                                     const std::string& producer_id) {
  const auto& streams = state->streams;
  // A second call for the same producer stops here, so a viewer is torn down once, by whichever of
  // close_viewer and viewer_ended comes first.
  if (!streams.viewers.peek().contains(producer_id)) return std::nullopt;
  state::OpenViewer record;
  {
    auto all = streams.viewers.write();
    // The check above guarantees a node; mapped() on an empty one would be undefined.
    record = std::move(all->extract(producer_id).mapped());
  }
  auto& links = viewer_links(state);
  auto node = links.extract(producer_id);
  if (!node) return std::nullopt;  // a record without links: nothing runs to stop
  return std::pair{std::move(record), std::move(node.mapped())};
}

}  // namespace

// Ends a viewer from outside its event task. The record and links leave the state first, then the
// thread is told to stop and the task is cancelled, so the viewer's own Ended event is no longer
// waited for and the cleanup has to happen here. The event task must not call this directly, since
// it would cancel itself.
void close_viewer(const AppState& state, const std::string& producer_id) {
  const auto& streams = state->streams;
  if (auto viewer = take_viewer(state, producer_id)) {
    auto& [record, links] = *viewer;
    links.stop.send(std::monostate{});
    links.task.cancel();
    unregister_media_session(state, record.session_id);
    links.window.reset();
    links.overlay.reset();
  }
  if (streams.viewer_placements.peek().contains(producer_id))
    streams.viewer_placements.write()->erase(producer_id);
  detail::clear_if_names(streams.focused_viewer, producer_id);
  detail::clear_if_names(streams.fullscreen_viewer, producer_id);
}

void popout_viewer(const AppState& state, const std::string& producer_id) {
  const auto& streams = state->streams;
  const auto& links = viewer_links(state);
  auto viewer = links.find(producer_id);
  // Until WindowOpened has been applied there is no window to move, and the request is dropped
  // without noting a placement.
  if (viewer == links.end() || !viewer->second.window) return;
  const auto& window = *viewer->second.window;
  // A manager that has gone drops the event; the placement is still noted.
  if (window.proxy)
    (void)window.proxy->send(
        video::native_window::user_event::Redock{window.id, "Screen Share", std::nullopt});
  streams.viewer_placements.write()->insert_or_assign(producer_id, ViewerPlacement::PoppedOut);
  detail::clear_if_names(streams.focused_viewer, producer_id);
  detail::clear_if_names(streams.fullscreen_viewer, producer_id);
}

namespace {

namespace ve = viewer::viewer_event;

// No viewer engine yet: the viewer ends at once and the user is told why.
void unavailable_viewer(viewer::ViewerInputs inputs) {
  detail::logger().warn("channel_panel: opening stream {} failed: stream viewing is not available",
                        inputs.producer_id);
  // Ended carries no error here, because start_viewer has already set the notice; an error would
  // make the event task write over it.
  inputs.events.send(ve::Ended{});
}

void start_viewer(const AppState& state, viewer::ViewerInputs inputs) {
  const auto& s = *state;
  if (const ViewerStarter& starter = engines(state).starters.viewer) {
    starter(std::move(inputs));
    return;
  }
  s.desktop.notice.set("stream viewing is not available");
  unavailable_viewer(std::move(inputs));
}

namespace engine = screenshare::viewer;

// Translates engine events into those the event task understands; a window handle or error text
// moves along. A new engine event needs a branch of its own here, since whatever matches none
// falls through to Ended and takes the viewer down.
viewer::ViewerEvent to_state_event(engine::ViewerEvent event) {
  using video::overlay::OverlayAction;
  if (auto* opened = std::get_if<engine::viewer_event::WindowOpened>(&event))
    return ve::WindowOpened{std::move(opened->window)};
  if (std::holds_alternative<engine::viewer_event::DoubleClick>(event)) return ve::DockRequest{};
  if (std::holds_alternative<engine::viewer_event::Press>(event)) return ve::SelectRequest{};
  if (auto* overlay = std::get_if<engine::viewer_event::Overlay>(&event)) {
    switch (overlay->action) {
      case OverlayAction::ToggleFullscreen:
        return ve::Overlay{ve::OverlayKind::Fullscreen};
      case OverlayAction::TogglePopOut:
        return ve::Overlay{ve::OverlayKind::TogglePopOut};
      case OverlayAction::StopViewing:
        return ve::Overlay{ve::OverlayKind::StopViewing};
    }
  }
  if (auto* ended = std::get_if<engine::viewer_event::Ended>(&event))
    return ve::Ended{std::move(ended->error)};
  return ve::Ended{};
}

// The screen-share viewer engine behind the link records of a viewer.
void start_engine_viewer(rt::SessionThreads& threads, viewer::ViewerInputs inputs,
                         std::shared_ptr<screenshare::gpu::VideoComponent> video,
                         std::shared_ptr<video::native_window::Windows> windows) {
  // Shared, because both the engine's callback and the failure path below send on it.
  auto events = std::make_shared<rt::Sender<viewer::ViewerEvent>>(std::move(inputs.events));
  const std::string producer_id = inputs.producer_id;
  auto started = engine::spawn_screenshare_viewer(
      threads,
      engine::ViewerArgs{
          .session_id = std::move(inputs.session_id),
          .channel_id = std::move(inputs.channel_id),
          .producer_id = std::move(inputs.producer_id),
          .audio_producer_id = std::move(inputs.audio_producer_id),
          .audio = std::move(inputs.audio),
          .audio_host = std::move(inputs.audio_host),
          .video = std::move(video),
          .windows = std::move(windows),
          .volume = std::move(inputs.volume),
          .overlay = std::move(inputs.overlay),
          .inbox = std::move(inputs.inbox),
          .events = [events](engine::ViewerEvent e) { (void)events->send(to_state_event(std::move(e))); },
          .ws = std::move(inputs.ws),
          .stop = std::move(inputs.stop),
      });
  if (!started) {
    detail::logger().warn("channel_panel: opening stream {} failed: {}", producer_id,
                          started.error().message());
    // With no viewer started, the end is reported here; the event task then cleans up and shows
    // the user this text, while the log keeps the engine's own message.
    events->send(ve::Ended{"the viewer could not start"});
  }
}

// An empty result means no placement is noted, which counts as neither docked nor popped out;
// open_viewer writes none itself.
std::optional<ViewerPlacement> placement_of(const AppStateRecord& s, const std::string& producer_id) {
  const auto& all = s.streams.viewer_placements.peek();
  auto found = all.find(producer_id);
  if (found == all.end()) return std::nullopt;
  return found->second;
}

// The mark names one producer at a time: with "a" marked, toggling "a" clears it, while toggling
// "b" moves it to "b".
void toggle_mark(const state::Field<std::optional<std::string>>& mark, const std::string& producer_id) {
  mark.set(mark.peek() == producer_id ? std::nullopt : std::optional(producer_id));
}

// Both arguments are held by value, because the event task that spawns this, and its own copy of
// the id, go away during the close.
rt::Task<void> close_later(AppState s, std::string producer_id) {
  close_viewer(s, producer_id);
  co_return;
}

// The first window takes up the look the stream had before a reconnect; the
// flags set the values outright.
void apply_resume(const AppState& state, const std::string& p, const StreamResume& resume) {
  const auto& s = *state;
  // Popped out wins over fullscreen: a record with both flags set and a dock parent present comes
  // back popped out only. Without a dock parent the viewer is a free window already, so fullscreen
  // is looked at instead.
  if (resume.popped_out && s.has_dock_parent)
    popout_viewer(state, p);
  else if (resume.fullscreen)
    s.streams.fullscreen_viewer.set(p);
  // Comes after popout_viewer, which clears the focus mark and would undo this.
  if (resume.focused) s.streams.focused_viewer.set(p);
}

// Cleans up after a viewer that ended by itself, from within its event task. It differs from
// close_viewer in sending no stop and in detaching the task; the window and overlay go with the
// links at the end of the block.
void viewer_ended(const AppState& state, const std::string& p) {
  const auto& s = *state;
  if (auto viewer = take_viewer(state, p)) {
    auto& [record, links] = *viewer;
    unregister_media_session(state, record.session_id);
    // Its own task handle is this task: let it go without cancelling the caller.
    links.task.detach();
  }
  if (s.streams.viewer_placements.peek().contains(p)) s.streams.viewer_placements.write()->erase(p);
  detail::clear_if_names(s.streams.fullscreen_viewer, p);
  detail::clear_if_names(s.streams.focused_viewer, p);
}

// One such task runs for each opened viewer and applies its events in the order they were sent.
// The arguments are taken by value, since the coroutine goes on after open_viewer has returned.
rt::Task<void> apply_viewer_events(std::string p, std::string name, std::optional<StreamResume> resume,
                                   AppState state, rt::Receiver<viewer::ViewerEvent> events) {
  while (auto event = co_await events.recv()) {
    auto& s = *state;
    if (auto* e = std::get_if<ve::WindowOpened>(&*event)) {
      auto& links = viewer_links(state);
      // Both halves must still be there: the links take the handle, and at() below would throw
      // without the record.
      if (auto found = links.find(p); found != links.end() && s.streams.viewers.peek().contains(p)) {
        const std::uint64_t id = e->window.id;
        found->second.window = std::move(e->window);
        s.streams.viewers.write()->at(p).window = id;
      }
      // The exchange empties resume, so a later window does not bring the old look back. It runs
      // after the handle is stored, because popout_viewer does nothing without one.
      if (auto record = std::exchange(resume, std::nullopt)) apply_resume(state, p, *record);
    } else if (std::holds_alternative<ve::DockRequest>(*event)) {
      if (!s.has_dock_parent) continue;
      // A popped-out viewer returns to the dock. One that is not popped out brings the viewer
      // layout forward if the chat layout is showing; in another layout nothing changes.
      if (placement_of(s, p) == ViewerPlacement::PoppedOut)
        s.streams.redock_viewer(p);
      else if (s.streams.dock_mode.peek() == ViewerLayoutMode::Chat)
        s.streams.dock_mode.set(ViewerLayoutMode::Viewer);
    } else if (std::holds_alternative<ve::SelectRequest>(*event)) {
      if (placement_of(s, p) == ViewerPlacement::Docked) toggle_mark(s.streams.focused_viewer, p);
    } else if (auto* o = std::get_if<ve::Overlay>(&*event)) {
      switch (o->kind) {
        case ve::OverlayKind::Fullscreen:
          toggle_mark(s.streams.fullscreen_viewer, p);
          break;
        case ve::OverlayKind::TogglePopOut:
          if (placement_of(s, p) == ViewerPlacement::PoppedOut)
            s.streams.redock_viewer(p);
          else
            popout_viewer(state, p);
          break;
        case ve::OverlayKind::StopViewing:
          // The close cancels this task, so it runs apart from it.
          ui::spawn_root(close_later(state, p));
          break;
      }
    } else {
      // The four other event types are handled above, so this get cannot fail; a new type needs a
      // branch before it, or get throws.
      const auto& error = std::get<ve::Ended>(*event).error;
      if (error) s.desktop.notice.set(fmt::format("Cannot watch {}'s stream: {}", name, *error));
      viewer_ended(state, p);
      co_return;
    }
  }
}

}  // namespace

ViewerStarter viewer_engine_starter(rt::SessionThreads& threads,
                                    std::shared_ptr<screenshare::gpu::VideoComponent> video,
                                    std::shared_ptr<video::native_window::Windows> windows) {
  // The threads are held by reference and must outlive the returned function. The video and
  // windows pointers are copied for each viewer, so all viewers started here share them.
  return [&threads, video = std::move(video), windows = std::move(windows)](viewer::ViewerInputs inputs) {
    start_engine_viewer(threads, std::move(inputs), video, windows);
  };
}

void toggle_watch_stream(const AppState& state, const std::string& channel_id, const std::string& user_id,
                         const std::string& name, const std::string& producer_id) {
  if (state->streams.viewers.peek().contains(producer_id)) {
    close_viewer(state, producer_id);
    return;
  }
  open_viewer(state, channel_id, user_id, name, producer_id, std::nullopt);
}

void open_viewer(const AppState& state, std::string channel_id, std::string user_id, std::string name,
                 std::string producer_id, std::optional<StreamResume> resume) {
  const auto& s = *state;
  auto [inbox_tx, inbox_rx] = rt::unbounded<state::Json>();
  const std::string session_id = api::device::new_uuid();
  auto ws = s.voice_ws_tx();
  std::optional<std::string> audio_producer;
  if (auto found = s.streams.stream_producers.peek().find(user_id);
      found != s.streams.stream_producers.peek().end())
    audio_producer = found->second;
  auto overlay = std::make_shared<video::overlay::SharedOverlay>();
  overlay->state.title = name;
  // Without a window to dock into, the viewer is a free window from the start.
  overlay->state.popped_out = !s.has_dock_parent;
  // The two flags are opposites: with a dock parent the viewer starts docked and may pop out,
  // without one it starts popped out and may not.
  overlay->state.can_pop_out = s.has_dock_parent;
  auto [stop_tx, stop_rx] = rt::oneshot();
  auto [events_tx, events_rx] = rt::unbounded<viewer::ViewerEvent>();
  // Noted before audio_producer is moved into the inputs. It goes into the record, where
  // remember_stream picks it up for a later resume.
  const bool share_audio = audio_producer.has_value();
  // The starter may send events before the task below exists, as unavailable_viewer does; they
  // wait in the unbounded channel.
  start_viewer(state, viewer::ViewerInputs{
                          .session_id = session_id,
                          .channel_id = std::move(channel_id),
                          .producer_id = producer_id,
                          .audio_producer_id = std::move(audio_producer),
                          .audio = s.voice.audio_settings.peek(),
                          .audio_host = audio(state).system.host,
                          .volume = std::make_shared<rt::AtomicF32>(1.0f),
                          .overlay = overlay,
                          .inbox = std::move(inbox_rx),
                          .events = std::move(events_tx),
                          .ws = std::move(ws),
                          .stop = std::move(stop_rx),
                      });
  register_media_session(state, session_id, std::move(inbox_tx));
  auto task = rt::spawn(
      apply_viewer_events(producer_id, std::move(name), std::move(resume), state, std::move(events_rx)));
  // Links already there for the producer are replaced and dropped.
  viewer_links(state).insert_or_assign(producer_id, ViewerLinks{
                                                        .stop = std::move(stop_tx),
                                                        .window = std::nullopt,
                                                        .overlay = std::move(overlay),
                                                        .task = std::move(task),
                                                    });
  // This record is what marks the stream as watched: toggle_watch_stream and resume_stream look
  // for it. It comes last because producer_id is moved here.
  s.streams.viewers.write()->insert_or_assign(
      std::move(producer_id), state::OpenViewer{.session_id = session_id, .share_audio = share_audio});
}

}  // namespace kestrune::engine_control
