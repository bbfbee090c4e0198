/*
 * Opens an off-screen X window for rendering tests, gives Vulkan a surface on it and reads its
 * pixels back as packed RGB. Opening connects, creates, redirects, maps and then waits, in that
 * order, so a caller that gets a window gets a mapped one. Mapping and resizing wait for events on
 * the window's own connection, while the screenshot code takes any connection and window.
 */
#include "support/x_window.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#define VK_USE_PLATFORM_XLIB_KHR
#include <vulkan/vulkan_xlib.h>

#include <fmt/format.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kestrune::testing {

namespace {

// The 8-bit value of one colour channel of an X pixel.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A zero mask has no lowest set bit: countr_zero would return the full width of the type, and
  // shifting by that is undefined.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  // Scales a channel of any depth to 0..255: with mask 0xf800 the field runs to 31, and 16 gives
  // 16 * 255 / 31 = 131.
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// Waits up to a second for an event of `type` on the window.
bool wait_for(Display* display, Window window, int type) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  XEvent event;
  while (std::chrono::steady_clock::now() < until) {
    // The check does not block, so the deadline holds; events of other types stay queued.
    if (XCheckTypedWindowEvent(display, window, type, &event)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace

Rgb Screenshot::at(std::uint32_t x, std::uint32_t y) const {
  // x must be below width and y below height. In a picture 640 wide, (10, 2) is pixel 1290 and
  // starts at byte 3870.
  const std::size_t i = (std::size_t(y) * width + x) * 3;
  return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

Result<std::unique_ptr<XWindow>> XWindow::open(std::uint32_t width, std::uint32_t height, std::string title) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return fail("no X display (DISPLAY is not set)");
  // The Vulkan driver talks to the server from its own threads too.
  static const bool threads = XInitThreads() != 0;
  (void)threads;
  // The constructor is private, out of make_unique's reach. From here on a failing return leaves
  // the cleanup to the destructor.
  std::unique_ptr<XWindow> window(new XWindow);
  // A busy server now and then refuses a connection that the next attempt
  // gets.
  for (int attempt = 0; attempt < 50 && !window->display_; ++attempt) {
    // At most 49 pauses of 20 ms, about a second in all.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    window->display_ = XOpenDisplay(name);
  }
  if (!window->display_) return fail(fmt::format("cannot open X display {}", name));
  Display* d = window->display_;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
  // StructureNotifyMask brings the MapNotify and ConfigureNotify events that open and resize wait
  // for.
  attributes.event_mask = StructureNotifyMask | ExposureMask;
  window->window_ =
      XCreateWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  window->width_ = width;
  window->height_ = height;
  XStoreName(d, window->window_, title.c_str());
  // Kept off the screen in a pixmap of its own: parallel tests' windows on
  // the same display can neither cover it nor show through in screenshots.
  int event_base = 0, error_base = 0;
  if (!XCompositeQueryExtension(d, &event_base, &error_base))
    return fail("the X server has no Composite extension");
  // Done before mapping, so the window is never painted on the screen; manual redirection leaves
  // that painting to a compositor.
  XCompositeRedirectWindow(d, window->window_, CompositeRedirectManual);
  XMapWindow(d, window->window_);
  XSync(d, False);
  if (!wait_for(d, window->window_, MapNotify)) return fail("the test window was not mapped");
  return window;
}

XWindow::~XWindow() {
  if (!display_) return;
  // Needs the connection still open. A Vulkan surface on the window has to be destroyed earlier.
  if (window_) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

Result<VkSurfaceKHR> XWindow::create_surface(VkInstance instance) const {
  auto info = VkXlibSurfaceCreateInfoKHR{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  info.dpy = display_;
  info.window = window_;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (VkResult r = vkCreateXlibSurfaceKHR(instance, &info, nullptr, &surface); r != VK_SUCCESS) {
    return fail(fmt::format("vkCreateXlibSurfaceKHR failed ({})", static_cast<int>(r)));
  }
  return surface;
}

void XWindow::resize(std::uint32_t width, std::uint32_t height) {
  XResizeWindow(display_, window_, width, height);
  XSync(display_, False);
  (void)wait_for(display_, window_, ConfigureNotify);
  width_ = width;
  height_ = height;
}

Screenshot XWindow::screenshot() const { return x_window_screenshot(display_, window_); }

Screenshot x_window_screenshot(Display* display, Window window) {
  // Carries out the requests still queued on this connection before the pixels are read.
  XSync(display, False);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return {};
  const auto width = static_cast<std::uint32_t>(attributes.width);
  const auto height = static_cast<std::uint32_t>(attributes.height);
  Screenshot shot{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  // The vector starts as zeros, so without an image the picture is black at the window's size.
  if (!image) return shot;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, int(x), int(y));
      const std::size_t i = (std::size_t(y) * width + x) * 3;
      shot.rgb[i] = channel(pixel, image->red_mask);
      shot.rgb[i + 1] = channel(pixel, image->green_mask);
      shot.rgb[i + 2] = channel(pixel, image->blue_mask);
    }
  }
  XDestroyImage(image);
  return shot;
}

}  // namespace kestrune::testing
