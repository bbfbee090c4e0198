#pragma once
// What a component may learn of the window shell's window without GTK: its
// inner size in physical pixels with its integer scale factor, and its native
// events, told to every registered handler. Native video windows are placed
// in physical pixels, so these are what the viewer dock places them by.
//
//   auto id = window.add_event_handler([](const ui::WindowEvent& e) {
//     if (e.kind == ui::WindowEvent::Kind::resized) relayout(e.metrics);
//   });
//   window.remove_event_handler(id);

#include <cstdint>
#include <functional>

namespace kestrune::ui {

struct WindowMetrics {
  std::uint32_t width = 0;   // inner width in physical pixels (logical width times the scale factor)
  std::uint32_t height = 0;  // inner height in physical pixels
  std::int32_t scale_factor = 1;
  bool operator==(const WindowMetrics&) const = default;
};

struct WindowEvent {
  enum class Kind : std::uint8_t {
    resized,  // the inner size or the scale factor changed; `metrics` are the new ones
  };
  std::uint64_t window_id = 0;  // the shell's id of the window (`Window::id`)
  Kind kind = Kind::resized;
  WindowMetrics metrics;
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

}  // namespace kestrune::ui
