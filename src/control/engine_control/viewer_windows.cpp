/*
 * Reaches the stream viewers' native windows through the proxy kept in each viewer's links.
 * Showing and hiding walk the docked viewers with one shared helper, which skips popped-out
 * viewers and those without a window to reach; the message and control bar functions look a viewer
 * up by its producer id instead. A counter in the state pairs the begin of a suppression with its
 * end, while the hiding itself is a separate call.
 */
#include "engine_control/viewer_windows.hpp"

#include <mutex>
#include <string>

#include "engine_control/stream_viewers.hpp"
#include "state/app_state.hpp"

namespace kestrune::engine_control {

namespace {

using video::native_window::user_event::SetVisible;

// Every docked viewer window with a proxy to reach it.
template <class F>
void each_docked_window(const state::AppState& s, F&& fn) {
  const auto& placements = s->streams.viewer_placements.read();
  const auto& viewers = s->streams.viewers.read();
  const auto& links = viewer_links(s);
  for (const auto& [producer, viewer] : viewers) {
    const auto placed = placements.find(producer);
    // A viewer with no placement entry counts as docked; only an explicit PoppedOut leaves it out.
    if (placed != placements.end() && placed->second == state::ViewerPlacement::PoppedOut) continue;
    auto link = links.find(producer);
    if (link == links.end() || !link->second.window || !link->second.window->proxy) continue;
    fn(producer, *link->second.window);
  }
}

}  // namespace

void post_to_viewer_windows(const state::AppState& state, std::vector<ViewerWindowMessage> messages) {
  const auto& links = viewer_links(state);
  for (auto& [producer, event] : messages) {
    auto link = links.find(producer);
    if (link == links.end() || !link->second.window) continue;
    if (link->second.window->proxy) (void)link->second.window->proxy->send(std::move(event));
  }
}

void set_viewer_overlay(const state::AppState& state, const std::string& producer_id,
                        video::overlay::OverlayState overlay) {
  const auto& links = viewer_links(state);
  auto link = links.find(producer_id);
  if (link == links.end() || !link->second.overlay) return;
  std::lock_guard lock(link->second.overlay->mutex);
  link->second.overlay->state = std::move(overlay);
}

void begin_video_suppression(const state::AppState& state) {
  // Only counts: the windows stay as they are until hide_docked_viewers is called.
  state->streams.video_suppressions.set(state->streams.video_suppressions.peek() + 1);
}

void hide_docked_viewers(const state::AppState& state) {
  each_docked_window(state, [](const std::string&, const video::native_window::WindowHandle& w) {
    (void)w.proxy->send(SetVisible{w.id, false});
  });
}

void end_video_suppression(const state::AppState& state) {
  // With two overlays open the count goes from 2 to 1 and the windows stay hidden; from 1 to 0
  // they show again, as they also do when it was 0 already.
  const std::uint32_t before = state->streams.video_suppressions.peek();
  state->streams.video_suppressions.set(before == 0 ? 0 : before - 1);
  if (before > 1) return;  // an outer overlay still hides them
  const auto focused = state->streams.focused_viewer.peek();
  each_docked_window(state, [&](const std::string& producer, const video::native_window::WindowHandle& w) {
    (void)w.proxy->send(SetVisible{w.id, !focused || *focused == producer});
  });
}

}  // namespace kestrune::engine_control
