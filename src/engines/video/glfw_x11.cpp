/*
 * Carries out the few X11 operations on GLFW windows by fetching GLFW's own display and window id
 * for each call. X requests are buffered and their errors arrive later, so these functions flush
 * or sync where the effect or the answer is needed at once.
 */
#include "video/glfw.hpp"
#include "video/x_errors.hpp"

#include <fmt/format.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <vulkan/vulkan_xlib.h>

namespace kestrune::video::native_window::x11 {

_XDisplay* display() { return glfwGetX11Display(); }

std::uint64_t window_id(GLFWwindow* window) { return static_cast<std::uint64_t>(glfwGetX11Window(window)); }

std::string reparent(GLFWwindow* window, std::uint64_t parent, std::int32_t x, std::int32_t y) {
  Display* d = glfwGetX11Display();
  const Window own = glfwGetX11Window(window);
  XReparentWindow(d, own, static_cast<Window>(parent), x, y);
  // Sends the request and waits until the server has handled it, so an error it caused has arrived
  // before the list is taken.
  XSync(d, False);
  // A parent that does not exist (or went) fails here rather than later.
  std::string refused;
  std::vector<x_errors::XError> others;
  // Taking removes the recorded errors. Those naming this window or the parent count as a refusal,
  // and the first gives the text; the rest are put back for whoever they concern.
  for (const auto& error : x_errors::take()) {
    if (error.resource == own || error.resource == parent) {
      if (refused.empty())
        refused = fmt::format("the parent window 0x{:x} cannot hold the video window: {}", parent,
                              x_errors::describe(d, error));
    } else {
      others.push_back(error);
    }
  }
  x_errors::put_back(std::move(others));
  return refused;
}

void raise(GLFWwindow* window) {
  XRaiseWindow(glfwGetX11Display(), glfwGetX11Window(window));
  XFlush(glfwGetX11Display());
}

void flush() {
  // GLFW gives a null display while it is not initialised, and then there is nothing to send.
  if (Display* d = glfwGetX11Display()) XFlush(d);
}

VkResult create_surface(VkInstance instance, GLFWwindow* window, VkSurfaceKHR* surface) {
  VkXlibSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  info.dpy = glfwGetX11Display();
  info.window = glfwGetX11Window(window);
  return vkCreateXlibSurfaceKHR(instance, &info, nullptr, surface);
}

}  // namespace kestrune::video::native_window::x11
