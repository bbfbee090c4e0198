#pragma once
// The windowing library with its Vulkan surface call (Vulkan first, so that
// GLFW declares it), and the few X11 operations the manager makes on its
// windows, without the X11 headers and their macros.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

struct _XDisplay;

namespace kestrune::video::native_window::x11 {

// The library's X11 connection.
[[nodiscard]] _XDisplay* display();
// The X11 window of a library window.
[[nodiscard]] std::uint64_t window_id(GLFWwindow* window);
// Moves the (unmapped) window under `parent` at (x, y) and waits for the
// server's answer; the error's text when the server refused.
[[nodiscard]] std::string reparent(GLFWwindow* window, std::uint64_t parent, std::int32_t x, std::int32_t y);
// Puts the window above its siblings.
void raise(GLFWwindow* window);
// Sends what Xlib has buffered (the library's wait does not).
void flush();
// A Vulkan surface for the window over Xlib (VK_KHR_xlib_surface, which
// every instance made for our windows enables).
[[nodiscard]] VkResult create_surface(VkInstance instance, GLFWwindow* window, VkSurfaceKHR* surface);

}  // namespace kestrune::video::native_window::x11
