/*
 * Keeps the records of the open windows and carries out posted messages, queued input and redraws
 * on them. Two maps work as a pair: one leads from a window id to the X11 id, the other from that
 * to the record, and closing removes both entries. Input and redraw requests are only queued or
 * flagged at first; the manager's loop then calls the steps in turn, handling input and messages
 * before drawing. A step that closes a window destroys its record, so references to it end there.
 */
#include "video/window_app.hpp"

#include "video/window_log.hpp"
#include "video/x_errors.hpp"

#include "video/glfw.hpp"

namespace kestrune::video::native_window {

void GlfwWindowDeleter::operator()(GLFWwindow* window) const {
  glfwDestroyWindow(window);
  x11::flush();
  // The library may have put Xlib's default error handler back.
  x_errors::install(x11::display());
}

// `old` takes the current queue first and waits for it in its destructor, when this returns with
// the new one already in place.
QueueSettle& QueueSettle::operator=(QueueSettle&& other) noexcept {
  QueueSettle old(std::move(*this));
  gpu = std::exchange(other.gpu, {});
  return *this;
}

QueueSettle::~QueueSettle() {
  // Default and moved-from objects hold no lock and skip the wait, as do those of windows without
  // an overlay.
  if (!gpu.queue_lock || gpu.queue == VK_NULL_HANDLE) return;
  // Vulkan wants access to a queue serialised by its users, and a wait counts as access.
  std::lock_guard lock(*gpu.queue_lock);
  vkQueueWaitIdle(gpu.queue);
}

App::~App() {
  // Every remaining window goes; releasing its `closed_tx` unsent tells its
  // owner that it is gone.
  windows_.clear();
  window_ids_.clear();
}

void App::user_event(UserEvent event) {
  std::visit(
      [&](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, user_event::Open>) {
          on_open(std::move(e));
        } else if constexpr (std::is_same_v<E, user_event::Close>) {
          on_close(e.id);
        } else if constexpr (std::is_same_v<E, user_event::Redraw>) {
          on_redraw(e.id);
        } else if constexpr (std::is_same_v<E, user_event::Place>) {
          on_place(e);
        } else if constexpr (std::is_same_v<E, user_event::SetVisible>) {
          on_set_visible(e);
        } else if constexpr (std::is_same_v<E, user_event::Redock>) {
          on_redock(std::move(e));
        } else {
          // The last branch takes whatever alternative is left, so a new message type with an `id`
          // would land here unnoticed.
          on_keep_on_screen(e.id);
        }
      },
      std::move(event));
}

void App::on_open(user_event::Open open) {
  try {
    auto opened = this->open(std::move(open));
    if (!opened) window_log().error("native_window: failed to open window: {}", opened.error().message());
  } catch (...) {
    base::log::log_current_exception(
        window_log(),
        "native_window: opening the video window threw (likely a GPU/driver issue on this machine) — no "
        "window was opened");
  }
}

PerWindow* App::find(std::uint64_t id) {
  if (window_ids_.empty()) return nullptr;
  auto ids = window_ids_.find(id);
  if (ids == window_ids_.end()) return nullptr;
  auto w = windows_.find(ids->second);
  return w == windows_.end() ? nullptr : &w->second;
}

// The id goes first, so a second close of the same window returns early. `extract` takes the
// record out of the map but keeps it alive until this function ends. `id` is a copy, because
// callers pass it out of the very record destroyed here.
void App::on_close(std::uint64_t id) {
  auto ids = window_ids_.find(id);
  if (ids == window_ids_.end()) return;
  const std::uint64_t native_id = ids->second;
  window_ids_.erase(ids);
  auto node = windows_.extract(native_id);
  if (node.empty()) return;
  // Signalled before the window is destroyed with the record.
  if (auto tx = std::exchange(node.mapped().closed_tx, std::nullopt)) tx->send();
}

void App::force_close(std::uint64_t native_id, std::uint64_t id) {
  (void)native_id;  // the window id finds the same record
  on_close(id);
}

void App::close_window(std::uint64_t native_id) {
  auto w = windows_.find(native_id);
  if (w != windows_.end()) on_close(w->second.id);
}

void App::on_redraw(std::uint64_t id) {
  if (auto* w = find(id)) w->redraw_requested = true;
}

void App::take_input(std::uint64_t native_id, WindowInput event) {
  pending_input_.emplace_back(native_id, std::move(event));
}

void App::dispatch_input() {
  // Handlers may close windows (and so run the library's destroy), which its
  // callbacks must not do: the events wait here until the library returns.
  auto pending = std::exchange(pending_input_, {});
  // An event for a window closed earlier in the batch finds no record and is dropped in
  // `window_event`.
  for (auto& [native_id, event] : pending) window_event(native_id, event);
}

void App::close_failed_windows() {
  auto errors = x_errors::take();
  for (const auto& error : errors) {
    // A request on a window, or on the parent it is docked under.
    std::optional<std::uint64_t> concerned;
    for (const auto& [native_id, w] : windows_) {
      if (error.resource == native_id || (w.bounds_parent && *w.bounds_parent == error.resource) ||
          (w.dock_parent && *w.dock_parent == error.resource)) {
        concerned = native_id;
        break;
      }
    }
    const auto text = x_errors::describe(x11::display(), error);
    if (!concerned) {
      window_log().error("native_window: X error {} (request {}.{}, resource 0x{:x})", text,
                         error.request_code, error.minor_code, error.resource);
      continue;
    }
    window_log().error("native_window: X error {} (request {}.{}, resource 0x{:x}) — closing this window",
                       text, error.request_code, error.minor_code, error.resource);
    // Closing waits until the search loop is over, since it erases from the map being walked.
    close_window(*concerned);
  }
}

bool App::redraw_pending() const {
  for (const auto& [native_id, w] : windows_)
    if (w.redraw_requested) return true;
  return false;
}

void App::draw_requested() {
  std::vector<std::uint64_t> due;
  // The ids are collected first because drawing may close a window and erase it from the map.
  // Clearing the flag before drawing lets `render_one` set it again for another try when the
  // surface was outdated.
  for (auto& [native_id, w] : windows_)
    if (std::exchange(w.redraw_requested, false)) due.push_back(native_id);
  for (auto native_id : due) window_event(native_id, input::RedrawRequested{});
}

std::optional<Clock::time_point> App::about_to_wait() {
  return native_window::about_to_wait(windows_, Clock::now(),
                                      [](PerWindow& w) { w.redraw_requested = true; });
}

bool reconfigure_surface(PerWindow& w) {
  try {
    w.renderer->configure();  // holds the queue lock
    return false;
  } catch (...) {
    base::log::log_current_exception(window_log(), "native_window: configuring the surface failed",
                                     base::log::Level::warn);
    return true;
  }
}

void App::render_one(std::uint64_t native_id) {
  auto it = windows_.find(native_id);
  if (it == windows_.end()) return;
  PerWindow& w = it->second;
  const auto now = Clock::now();
  // Taken before drawing, so the spacing of repaints counts from the start of a frame.
  w.last_redraw = now;
  try {
    const auto drawn = w.renderer->draw(*w.frame_slot, w.overlay.get(), w.scale, now);
    if (drawn == DrawOutcome::Outdated) w.redraw_requested = true;
    if (drawn == DrawOutcome::Presented && present_observer_) present_observer_(w.id, Clock::now());
  } catch (...) {
    base::log::log_current_exception(
        window_log(),
        "native_window: rendering threw (likely a GPU/driver issue) — closing this window instead of "
        "crashing the whole app");
    // This destroys `w`, so nothing below may run.
    force_close(native_id, w.id);
    return;
  }
  if (w.overlay && w.overlay->wants_repaint(now)) want_repaint_soon(w.repaint_due, w.last_redraw);
}

}  // namespace kestrune::video::native_window
