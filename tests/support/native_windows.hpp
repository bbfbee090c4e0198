#pragma once
// Driving the real window manager in tests (Xvfb, lavapipe): the manager
// installed for a scope and ended after it (one GLFW loop per process), the
// live manager threads, waiting for a condition, and looking at the video
// windows on the X display through GDK's connection (GTK is initialised on
// first use): found by title at any depth (docked ones are children of the
// main window), their geometry relative to the parent and on the screen,
// and what the screen shows there.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/native_window.hpp"

namespace kestrune::testing {

// Why window tests cannot run here (no display, no lavapipe), or none.
[[nodiscard]] std::optional<std::string> native_windows_missing();

// Windows on a real manager (`start_window_manager`) for the scope. On
// leaving, ends the manager that the scope's windows were opened on.
class WindowManagerScope {
 public:
  WindowManagerScope();
  ~WindowManagerScope();
  WindowManagerScope(const WindowManagerScope&) = delete;
  WindowManagerScope& operator=(const WindowManagerScope&) = delete;
  // Remembers the manager a handle belongs to, to end it.
  void track(const video::native_window::WindowHandle& handle);
  // Where the scope's windows open; handed to what opens them.
  [[nodiscard]] video::native_window::Windows& windows() const { return *windows_; }
  [[nodiscard]] const std::shared_ptr<video::native_window::Windows>& shared() const { return windows_; }

 private:
  std::shared_ptr<video::native_window::Windows> windows_;
  std::vector<std::shared_ptr<video::native_window::EventProxy>> proxies_;
};

// Polls `done` (running GTK's main context meanwhile) until it holds or
// `limit` passes.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

struct VideoWindow {
  unsigned long id = 0;
  unsigned long parent = 0;
  int x = 0, y = 0;            // relative to the parent
  int root_x = 0, root_y = 0;  // on the screen
  int width = 0, height = 0;
  bool viewable = false;
};
// The window titled `title` anywhere in the tree.
[[nodiscard]] std::optional<VideoWindow> find_video_window(std::string_view title);

// Puts the window's top-level window (itself, or the main window it is
// docked in) above the other tests' windows on the shared display.
void raise_video_window(const VideoWindow& window);

// What the screen shows in a rectangle, RGB.
struct ScreenShot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  [[nodiscard]] std::array<std::uint8_t, 3> at(int x, int y) const {
    const auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  bool save(const std::filesystem::path& png) const;
};
[[nodiscard]] std::optional<ScreenShot> screen_shot(int root_x, int root_y, int width, int height);

// Where window tests put their screenshots.
[[nodiscard]] std::filesystem::path screenshot_dir();

}  // namespace kestrune::testing
