#pragma once
// The program's one window as the surface it draws on (program.hpp): the UI
// runtime, the window with the size and state the user left it in
// ("window.json"), the shell of plain functions the program reaches it
// through, and the journeys' page probe when asked for. The window is shown
// as it is made, so that the state learns whether it sits in a dock; its page
// loads when the program shows App.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/program.hpp"

namespace kestrune::ui {
class Window;
}

namespace kestrune::app {

// The shell of the program's one window.
[[nodiscard]] std::shared_ptr<const Shell> window_shell(webview::Window& window);

struct WindowSurfaceOptions {
  // A CSS colour for the window until the page paints (the theme's).
  std::string background{};
  // A size of the test's own, before the window is shown; none: window.json's.
  std::optional<std::pair<int, int>> default_size{};
  // Called after each page load, once the root is mounted.
  std::function<void()> on_ready{};
  // Changes the tests make to the shell (no tray queues in a test process).
  std::function<void(Shell&)> adjust_shell{};
};

// Needs a display and a running rt::Runtime (the program's, made before it).
[[nodiscard]] std::unique_ptr<Surface> make_window_surface(WindowSurfaceOptions options);

// The window itself, for the tests that drive it.
[[nodiscard]] webview::Window& window_of(Surface& surface);

}  // namespace kestrune::app
