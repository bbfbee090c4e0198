/*
 * Asks the X server for the pointer's position and a parent window's size over a private xcb
 * connection. Both queries go through open first, which connects once and remembers success or
 * failure, so connection_ and root_ are used only in the Open state.
 */
#include "video/global_pointer.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kestrune::video::native_window {

namespace {
struct FreeReply {
  // xcb allocates replies with malloc, so they need free rather than delete.
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;
}  // namespace

GlobalPointer::~GlobalPointer() {
  if (connection_) xcb_disconnect(connection_);
}

bool GlobalPointer::open() {
  if (state_ == State::Open) return true;
  if (state_ == State::Unavailable) return false;
  state_ = State::Unavailable;  // final unless everything below works
  int preferred = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &preferred);
  if (!c || xcb_connection_has_error(c)) {
    // xcb hands back an object even for a failed connection, and it must still be released.
    if (c) xcb_disconnect(c);
    return false;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the display's default screen. With two screens, preferred 1 takes one step and leaves
  // rem at 1; preferred 2 runs out at rem 0 and is refused below.
  for (int i = 0; it.rem > 0 && i < preferred; ++i) xcb_screen_next(&it);
  if (preferred < 0 || it.rem <= 0) {
    xcb_disconnect(c);
    return false;
  }
  connection_ = c;
  root_ = it.data->root;
  state_ = State::Open;
  return true;
}

std::optional<Point> GlobalPointer::cursor() {
  if (!open()) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), &error));
  std::free(error);
  if (!reply) return std::nullopt;
  return Point{reply->root_x, reply->root_y};
}

// The range check comes before the narrowing cast: 0x100000005 would otherwise become 5 and name
// another window.
std::optional<Point> GlobalPointer::max_pos(std::optional<std::uint64_t> bounds_parent, std::uint32_t width,
                                            std::uint32_t height) {
  // Only an X11 window id (32 bits) can be asked about.
  if (!bounds_parent || *bounds_parent == 0 || *bounds_parent > UINT32_MAX) return std::nullopt;
  if (!open()) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(
      connection_, xcb_get_geometry(connection_, static_cast<xcb_drawable_t>(*bounds_parent)), &error));
  std::free(error);
  if (!reply) return std::nullopt;
  return max_position(reply->width, reply->height, width, height);
}

}  // namespace kestrune::video::native_window
