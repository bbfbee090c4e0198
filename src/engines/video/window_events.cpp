// What the desktop reports for a video window: the overlay's input, quick
// repaints while the pointer is busy, resizes, the desktop's close, presses,
// double clicks and drags, and redraws.
#include "base/overloaded.hpp"
#include "video/window_app.hpp"
#include "video/window_log.hpp"

#include "video/glfw.hpp"

namespace kestrune::video::native_window {

namespace {

// Keys, text and focus do not count; a button counts on press and on release.
bool is_pointer_activity(const WindowInput& event) {
  return std::holds_alternative<input::PointerMoved>(event) ||
         std::holds_alternative<input::PointerEntered>(event) ||
         std::holds_alternative<input::PointerLeft>(event) || std::holds_alternative<input::Wheel>(event) ||
         std::holds_alternative<input::MouseButton>(event);
}

}  // namespace

void App::window_event(std::uint64_t native_id, const WindowInput& event) {
  if (windows_.empty()) return;
  auto it = windows_.find(native_id);
  if (it == windows_.end()) return;  // closed a moment ago
  PerWindow& w = it->second;

  bool consumed = false;
  if (w.overlay) {
    // The overlay sees each event first, redraws included, but `consumed` matters only to left
    // presses in `button_step`.
    consumed = w.overlay->take_input(event, Clock::now());
    if (is_pointer_activity(event)) want_repaint_soon(w.repaint_due, w.last_redraw);
  }

  std::visit(
      Overloaded{
          [&](const input::Resized& size) {
            // A Vulkan swapchain extent may not be zero, so a reported 0x480 is configured as
            // 1x480.
            w.renderer->config.width = std::max<std::uint32_t>(size.width, 1);
            w.renderer->config.height = std::max<std::uint32_t>(size.height, 1);
            w.redraw_requested = true;
            if (reconfigure_surface(w)) {
              window_log().error(
                  "native_window: surface reconfigure threw (likely a GPU/driver issue) — closing this "
                  "window");
              // This frees the record `w` refers to, as a desktop close or a failed draw does
              // below, so nothing after the visit may use `w`.
              force_close(native_id, w.id);
            }
          },
          [&](const input::ScaleChanged& scale) { w.scale = scale.scale; },
          [&](const input::CloseRequested&) { on_close(w.id); },
          [&](const input::PointerMoved&) { drag_step(w); },
          [&](const input::MouseButton& button) { button_step(w, button, consumed); },
          [&](const input::RedrawRequested&) { render_one(native_id); },
          [](const auto&) {},
      },
      event);
}

void App::button_step(PerWindow& w, const input::MouseButton& button, bool consumed) {
  if (button.button != input::Button::Left) return;
  // Releases come before the `consumed` check, so a drag also ends when the overlay takes the
  // release.
  if (!button.pressed) {
    w.drag.reset();  // consumed or not
    return;
  }
  if (consumed) return;  // the overlay's press
  // Presses the overlay took never reach `clicks`. A double click gives one press notice for its
  // first press and one double-click notice for its second, which starts no drag.
  if (w.clicks.press(Clock::now()) == ClickMemory::Press::Double) {
    (void)w.double_click_tx.send(std::monostate{});
    return;
  }
  (void)w.press_tx.send(std::monostate{});
  if (!w.draggable) return;
  if (auto start = pointer_.cursor()) {
    // The bound is worked out at the press, not again on each move.
    w.drag =
        Drag{.bound = pointer_.max_pos(w.bounds_parent, w.renderer->config.width, w.renderer->config.height),
             .start_pointer = *start,
             .start_position = w.position};
  }
}

// Reads `pointer_` instead of the event's coordinates, which are relative to the window and shift
// when it moves under the pointer.
void App::drag_step(PerWindow& w) {
  if (!w.drag) return;
  auto pointer = pointer_.cursor();
  if (!pointer) return;
  const Point next = drag_position(*w.drag, *pointer);
  if (next != w.position) move_window(w, next);
}

void App::move_window(PerWindow& w, Point position) {
  // `drag_step` compares against this value and the next drag starts from it, so it must change
  // with the window.
  w.position = position;
  // For a docked window the library's move is relative to the parent.
  glfwSetWindowPos(w.window.get(), position.x, position.y);
}

}  // namespace kestrune::video::native_window
