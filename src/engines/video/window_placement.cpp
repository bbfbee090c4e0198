// Moving, resizing, showing and hiding video windows, keeping a draggable
// docked one inside its parent, and re-creating a window under another
// placement with the same id, frames, queues and GPU device.
#include "video/window_app.hpp"
#include "video/window_log.hpp"
#include "video/x_errors.hpp"

#include "video/glfw.hpp"

namespace kestrune::video::native_window {

void App::on_place(const user_event::Place& place) {
  PerWindow* w = find(place.id);
  if (!w) return;
  move_window(*w, {place.x, place.y});
  // The new drawable size comes back as a resize event, which configures
  // the surface for it.
  glfwSetWindowSize(w->window.get(), static_cast<int>(std::clamp<std::uint32_t>(place.width, 1, INT32_MAX)),
                    static_cast<int>(std::clamp<std::uint32_t>(place.height, 1, INT32_MAX)));
  if (reconfigure_surface(*w)) {
    window_log().error(
        "native_window: surface reconfigure (reposition) threw (likely a GPU/driver issue) — closing this "
        "window");
    force_close(w->native_id, w->id);
  }
}

void App::on_set_visible(const user_event::SetVisible& set) {
  PerWindow* w = find(set.id);
  if (!w || w->visible == set.visible) return;  // already so: nothing is sent
  w->visible = set.visible;
  if (set.visible) {
    glfwShowWindow(w->window.get());
    x11::raise(w->window.get());
  } else {
    glfwHideWindow(w->window.get());
  }
}

void App::on_keep_on_screen(std::uint64_t id) {
  PerWindow* w = find(id);
  if (!w || w->drag) return;  // a drag keeps the window inside itself
  auto max = pointer_.max_pos(w->bounds_parent, w->renderer->config.width, w->renderer->config.height);
  if (!max) return;
  if (auto inside = keep_inside(w->position, *max)) move_window(*w, *inside);
}

void App::on_redock(user_event::Redock redock) {
  auto ids = window_ids_.find(redock.id);
  if (ids == window_ids_.end()) return;
  auto old = windows_.extract(ids->second);
  if (old.empty()) return;
  window_ids_.erase(ids);
  PerWindow& was = old.mapped();

  const bool docked = redock.dock.has_value();
  user_event::Open again{
      .id = redock.id,
      .title = std::move(redock.title),
      .width = docked ? redock.dock->width : 1280,
      .height = docked ? redock.dock->height : 720,
      .dock = std::move(redock.dock),
      // The frames in the slot live on this device: the new window keeps it.
      .gpu = gpu_source::Shared{was.renderer->gpu()},
      .frame_slot = was.frame_slot,
      .closed_tx =
          was.closed_tx ? std::move(*std::exchange(was.closed_tx, std::nullopt)) : rt::oneshot().first,
      .double_click_tx = was.double_click_tx,
      .press_tx = was.press_tx,
      .overlay = was.overlay_config,
  };
  try {
    auto opened = open(std::move(again));
    if (!opened) window_log().error("native_window: failed to redock window: {}", opened.error().message());
  } catch (...) {
    base::log::log_current_exception(
        window_log(), "native_window: redocking the video window threw (likely a GPU/driver issue)");
  }
  // `old` goes here: the old native window is destroyed after the new one exists.
}

}  // namespace kestrune::video::native_window
