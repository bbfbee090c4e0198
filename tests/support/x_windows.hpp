#pragma once
// Looking at other programs' windows on the test's X display (Xvfb): find a
// top-level window by its title, ask it to close as a window manager would,
// and take a screenshot of it. GTK must be initialised in the test.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kestrune::testing::x11 {

struct WindowInfo {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

// The top-level window titled `title`, mapped or not; with `pid`, only one
// of that process (_NET_WM_PID), since tests share the display.
[[nodiscard]] std::optional<WindowInfo> find_window(std::string_view title, long pid = 0);
// Waits until the window exists and is (or is not) viewable.
[[nodiscard]] std::optional<WindowInfo> wait_for_window(std::string_view title, bool viewable,
                                                        std::chrono::milliseconds limit, long pid = 0);

// Sends WM_DELETE_WINDOW, the window manager's close.
bool request_close(unsigned long id);

// Puts the window above the others (tests share the display and the place on
// it) and lets this process repaint for a moment.
void raise(const WindowInfo& window);

// Raises the window, then writes what the screen shows of it as a PNG; returns how many
// distinct colours it holds (a blank or black window has one or two).
std::optional<std::size_t> screenshot(const WindowInfo& window, const std::filesystem::path& png);

// The page paints a while after it reports ready: shoots the window until a
// picture holds more colours than a blank one or `limit` passes, `between`
// running before each try. The last picture's colours, none when a shot failed.
std::optional<std::size_t> screenshot_painted(const WindowInfo& window, const std::filesystem::path& png,
                                              const std::function<void()>& between,
                                              std::chrono::milliseconds limit = std::chrono::seconds(20));
// The same of this process's window, the UI loop running between tries; none
// when the window was not found.
std::optional<std::size_t> shoot_own_window(const std::filesystem::path& png);

}  // namespace kestrune::testing::x11
