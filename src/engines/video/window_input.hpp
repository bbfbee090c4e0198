#pragma once
// What the desktop reports for one native video window, in the window
// manager's own terms: the event loop turns the windowing library's
// callbacks into these, the overlay's input adapter and the window's event
// handling read them. Positions and sizes are physical pixels inside the
// window.

#include <cstdint>
#include <variant>

namespace kestrune::video::native_window {

namespace input {
struct PointerMoved {
  double x = 0.0;
  double y = 0.0;
};
struct PointerEntered {};
struct PointerLeft {};
enum class Button : std::uint8_t { Left, Right, Middle, Other };
struct MouseButton {
  Button button = Button::Left;
  bool pressed = false;
};
// Line and page deltas count notches; point deltas are smooth scrolling.
enum class WheelUnit : std::uint8_t { Line, Page, Point };
struct Wheel {
  WheelUnit unit = WheelUnit::Line;
  float dx = 0.0f;
  float dy = 0.0f;  // positive: away from the user (up)
};
// Keys use the windowing library's key codes and modifier bits.
struct Key {
  int key = 0;
  int scancode = 0;
  bool pressed = false;
  int mods = 0;
};
struct Text {
  char32_t codepoint = 0;
};
struct Focus {
  bool focused = false;
};
struct Resized {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct ScaleChanged {
  float scale = 1.0f;
};
struct CloseRequested {};
struct RedrawRequested {};
}  // namespace input

using WindowInput =
    std::variant<input::PointerMoved, input::PointerEntered, input::PointerLeft, input::MouseButton,
                 input::Wheel, input::Key, input::Text, input::Focus, input::Resized, input::ScaleChanged,
                 input::CloseRequested, input::RedrawRequested>;

}  // namespace kestrune::video::native_window
