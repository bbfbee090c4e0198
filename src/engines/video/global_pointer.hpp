#pragma once
// The pointer's place on the screen and the size of a docked window's
// parent, asked of the X server over a connection of our own (not the
// windowing library's), opened on first use. When the display cannot be
// reached the connection stays unavailable and every query says none.

#include <cstdint>
#include <optional>

#include "video/pointer_gestures.hpp"

struct xcb_connection_t;

namespace kestrune::video::native_window {

class GlobalPointer {
 public:
  GlobalPointer() = default;
  ~GlobalPointer();
  GlobalPointer(const GlobalPointer&) = delete;
  GlobalPointer& operator=(const GlobalPointer&) = delete;

  // The pointer in root-window (screen) coordinates (QueryPointer).
  [[nodiscard]] std::optional<Point> cursor();
  // How far a window of `width` x `height` can move right and down inside
  // `bounds_parent` (GetGeometry of the parent); none without a parent or
  // when the query fails.
  [[nodiscard]] std::optional<Point> max_pos(std::optional<std::uint64_t> bounds_parent, std::uint32_t width,
                                             std::uint32_t height);

 private:
  enum class State : std::uint8_t { NotOpened, Unavailable, Open };
  bool open();

  State state_ = State::NotOpened;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
};

}  // namespace kestrune::video::native_window
