#include "video/glfw_errors.hpp"

#include "video/glfw.hpp"

namespace kestrune::video::native_window::glfw_errors {

namespace {
// Every library call is made on the manager thread, which reports there.
thread_local std::string last;
}  // namespace

void install() {
  glfwSetErrorCallback([](int, const char* description) { last = description ? description : ""; });
}

void clear() { last.clear(); }

std::string last_or(std::string fallback) { return last.empty() ? std::move(fallback) : last; }

}  // namespace kestrune::video::native_window::glfw_errors
