#pragma once
// What presses and pointer movement mean for a video window, free of the
// window system: a press that completes a double click, the position a
// draggable docked window moves to, and how far it may go inside its parent.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrune::video::native_window {

// Physical pixels; positions are relative to the parent (or the screen).
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Two presses less than this apart are a double click.
inline constexpr std::chrono::milliseconds kDoubleClick{400};

// The time of the last press that started a new click.
class ClickMemory {
 public:
  enum class Press { First, Double };
  // A press within `kDoubleClick` of a first press completes a double click
  // and is forgotten, so a third quick press is a new first press.
  Press press(std::chrono::steady_clock::time_point now) {
    if (last_press_ && now - *last_press_ < kDoubleClick) {
      last_press_.reset();
      return Press::Double;
    }
    last_press_ = now;
    return Press::First;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_press_;
};

// A pointer drag of a docked window.
struct Drag {
  std::optional<Point> bound;  // the largest position inside the parent; none when unknown
  Point start_pointer;         // on the screen
  Point start_position;        // the window's, when the drag began
};

// The largest position that keeps a window of `width` x `height` inside a
// parent of `parent_width` x `parent_height`: 0 where it does not fit.
[[nodiscard]] inline Point max_position(std::uint16_t parent_width, std::uint16_t parent_height,
                                        std::uint32_t width, std::uint32_t height) {
  const auto room = [](std::uint16_t parent, std::uint32_t own) -> std::int32_t {
    return own >= parent ? 0 : static_cast<std::int32_t>(parent - own);
  };
  return {room(parent_width, width), room(parent_height, height)};
}

// 32-bit two's complement arithmetic, wrapping instead of overflowing.
[[nodiscard]] inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
[[nodiscard]] inline std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Where the drag puts the window for the pointer at `pointer`: the start
// position moved by the pointer's travel, inside the bound when there is one.
[[nodiscard]] inline Point drag_position(const Drag& drag, Point pointer) {
  Point p{wrapping_add(drag.start_position.x, wrapping_sub(pointer.x, drag.start_pointer.x)),
          wrapping_add(drag.start_position.y, wrapping_sub(pointer.y, drag.start_pointer.y))};
  if (drag.bound) {
    p.x = p.x < 0 ? 0 : (p.x > drag.bound->x ? drag.bound->x : p.x);
    p.y = p.y < 0 ? 0 : (p.y > drag.bound->y ? drag.bound->y : p.y);
  }
  return p;
}

// The position inside [0, max] nearest to `position`; none when it is
// already inside (nothing to move).
[[nodiscard]] inline std::optional<Point> keep_inside(Point position, Point max) {
  const auto clamp = [](std::int32_t v, std::int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  const Point p{clamp(position.x, max.x), clamp(position.y, max.y)};
  if (p == position) return std::nullopt;
  return p;
}

}  // namespace kestrune::video::native_window
