// Where the stream viewers' windows are (popped out or docked) and the
// listen-along volume.

#include "state/streams_state.hpp"
#include "state/internal.hpp"

namespace kestrune::state {

void StreamsState::popout_viewer(const std::string& producer_id) const {
  const auto& all = viewers.peek();
  auto viewer = all.find(producer_id);
  if (viewer == all.end() || !viewer->second.window) return;
  const auto& window = *viewer->second.window;
  // A manager that has gone drops the event; the placement is still noted.
  if (window.proxy)
    (void)window.proxy->send(
        video::native_window::user_event::Redock{window.id, "Screen Share", std::nullopt});
  viewer_placements.write()->insert_or_assign(producer_id, ViewerPlacement::PoppedOut);
  detail::clear_if_names(focused_viewer, producer_id);
  detail::clear_if_names(fullscreen_viewer, producer_id);
}

void StreamsState::redock_viewer(const std::string& producer_id) const {
  const auto& all = viewer_placements.peek();
  auto found = all.find(producer_id);
  if (found != all.end() && found->second == ViewerPlacement::PoppedOut)
    viewer_placements.write()->erase(producer_id);
}

void StreamsState::set_listen_volume(float volume) const {
  listening.set(volume);
  if (const auto& running = listen_session.peek()) running->volume->store(volume);
}

}  // namespace kestrune::state
