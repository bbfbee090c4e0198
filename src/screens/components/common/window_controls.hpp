#pragma once
// What the page's window chrome may ask of the main window, and what the
// viewer dock reads of it: the root provides these as a context
// (ui::provide_context), so the title bar, the resize handles and the dock
// need no property. Absent functions do nothing.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "ui/hooks.hpp"
#include "ui/virtual_list.hpp"
#include "ui/window_events.hpp"

namespace kestrune::components::common {

enum class Edge : std::uint8_t { north_west, north, north_east, west, east, south_west, south, south_east };

struct WindowControls {
  std::function<void()> begin_move;
  std::function<void()> minimise;
  std::function<void()> toggle_maximised;
  // Hides the window while a tray icon shows, else quits.
  std::function<void()> close;
  std::function<void(Edge)> begin_resize;
  std::function<bool()> is_maximised;
  std::function<bool()> is_fullscreen;
  // Registers a handler told after every change of the main window's size.
  std::function<void(std::function<void()>)> on_resized;
  // The parent docked video windows go under: the main window's X11 window,
  // none on other displays.
  std::function<std::optional<std::uint64_t>()> docking_parent;
  // The inner size in physical pixels and the integer scale factor, now.
  std::function<ui::WindowMetrics()> metrics;
  // Every native event of the main window goes to the handler until its
  // registration is removed; the events carry `window_id`.
  std::function<std::uint64_t(ui::WindowEventHandler)> add_event_handler;
  std::function<void(std::uint64_t)> remove_event_handler;
  std::uint64_t window_id = 0;
  // One set of controls for the life of the window: equal when the same.
  const void* identity = nullptr;
  bool operator==(const WindowControls& other) const { return identity == other.identity; }
};

// The title bar and a column's header stand above the message list and the
// member list at their heights in the styles (--titlebar-h, --header-h).
inline constexpr double kChromeAboveLists = 32 + 52;

// The most a list under the title bar and its column's header can show, in
// CSS pixels, by the window's size now and the page's zoom: what a list whose
// first frame is waited for fills before the page has reported its height
// (the library's own guess where the window's size is not known: a headless page).
[[nodiscard]] inline double list_height_in_window(const WindowControls& w, double zoom) {
  if (!w.metrics) return ui::kUnreportedViewHeight;
  const ui::WindowMetrics m = w.metrics();
  if (m.height == 0) return ui::kUnreportedViewHeight;
  const double css = m.height / static_cast<double>(std::max(m.scale_factor, 1)) / std::max(zoom, 0.1);
  return std::max(css - kChromeAboveLists, 1.0);
}

// The same for the list rendering now, read once, on its first render.
[[nodiscard]] inline double use_first_list_height(double zoom) {
  return ui::use_hook([&] {
    return list_height_in_window(ui::try_use_context<WindowControls>().value_or(WindowControls{}), zoom);
  });
}

}  // namespace kestrune::components::common
