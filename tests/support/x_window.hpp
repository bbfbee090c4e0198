#pragma once
// A bare Xlib window of the test's own on the test's X display (Xvfb), with
// a Vulkan surface for it and screenshots of what the X server shows of it:
// for tests that draw into a window without the window manager thread.
//
//   auto window = XWindow::open(640, 360);        // fails without DISPLAY
//   auto surface = window->create_surface(instance);
//   ... draw and present ...
//   auto shot = window->screenshot();             // RGB, top row first
//   shot.at(10, 20) == Rgb{0, 0, 0};

#include <X11/Xlib.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kestrune::testing {

using Rgb = std::array<std::uint8_t, 3>;

// The window's pixels as the X server holds them.
struct Screenshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3, rows top to bottom
  [[nodiscard]] Rgb at(std::uint32_t x, std::uint32_t y) const;
};

// What `window` holds now, all of it (XGetImage); of a window that the
// Composite extension redirects, its own pixmap, whatever covers it.
[[nodiscard]] Screenshot x_window_screenshot(Display* display, Window window);

class XWindow {
 public:
  // Opens its own display connection (DISPLAY), maps a window of `width` x
  // `height` with no window manager decoration (override-redirect), kept
  // off the screen by the Composite extension so that other windows of the
  // display never cover it, and waits until it is mapped.
  [[nodiscard]] static Result<std::unique_ptr<XWindow>> open(std::uint32_t width, std::uint32_t height,
                                                             std::string title = "kestrune render test");
  ~XWindow();
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

  [[nodiscard]] Display* display() const noexcept { return display_; }
  [[nodiscard]] Window id() const noexcept { return window_; }
  [[nodiscard]] std::uint32_t width() const noexcept { return width_; }
  [[nodiscard]] std::uint32_t height() const noexcept { return height_; }

  // A surface on `instance` (which has VK_KHR_xlib_surface); the caller
  // destroys it, or hands it on to whoever does.
  [[nodiscard]] Result<VkSurfaceKHR> create_surface(VkInstance instance) const;
  // Resizes the window and waits until the server has done it.
  void resize(std::uint32_t width, std::uint32_t height);
  [[nodiscard]] Screenshot screenshot() const;

 private:
  XWindow() = default;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace kestrune::testing
