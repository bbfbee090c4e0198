#pragma once
// What the page's window chrome may ask of the main window: the root provides
// these as a context (ui::provide_context), so the title bar and the resize
// handles need no property. Absent functions do nothing.

#include <cstdint>
#include <functional>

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
  // One set of controls for the life of the window: equal when the same.
  const void* identity = nullptr;
  bool operator==(const WindowControls& other) const { return identity == other.identity; }
};

}  // namespace kestrune::components::common
