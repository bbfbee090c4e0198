#pragma once
// A stand-in native window manager for tests: the manager of the windows it
// hands out (`windows()`, `starter()`), it keeps a record of every window
// opened there, creates a hand-over window's GPU device by
// calling its callback without a surface (lavapipe, headless), keeps the
// frames handed to each window and lets a test close a window, double-click
// or press it as the desktop would. Messages are handled on the posting
// thread, in order, under the recorder's lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "video/native_window.hpp"

namespace kestrune::testing {

class RecordingWindows {
 public:
  struct Options {
    // Frames kept per window (the newest); the count covers all of them.
    std::size_t keep_frames = 8;
    // The hand-over window's device fails instead of being created.
    bool fail_device = false;
    // Called with every non-empty frame as it is drawn, on the posting
    // thread under the recorder's lock (benchmarks time `set_frame` by it).
    std::function<void(std::uint64_t window, const video::native_window::FrameSource&)> on_frame;
  };

  struct Window {
    std::uint64_t id = 0;
    std::string title;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_overlay = false;
    bool open = false;    // opened and not yet closed
    bool closed = false;  // closed by Close or by the test
    std::optional<video::native_window::SharedGpu> gpu;
    std::string device_error;                               // the hand-over's error, when it failed
    std::vector<video::native_window::FrameSource> frames;  // the newest `keep_frames`
    std::uint64_t frames_seen = 0;                          // non-empty frames drawn
  };

  RecordingWindows();
  explicit RecordingWindows(Options options);
  ~RecordingWindows();
  RecordingWindows(const RecordingWindows&) = delete;
  RecordingWindows& operator=(const RecordingWindows&) = delete;

  // Windows opened on this recorder, for what a test hands them to.
  [[nodiscard]] video::native_window::Windows& manager() const { return *manager_; }
  [[nodiscard]] const std::shared_ptr<video::native_window::Windows>& shared() const { return manager_; }
  // Starts this recorder as a manager (a program's Outside::windows).
  [[nodiscard]] video::native_window::WindowManagerStarter starter() const;

  [[nodiscard]] std::vector<Window> windows() const;
  [[nodiscard]] std::optional<Window> window(std::uint64_t id) const;
  // Waits until `done` holds for the windows, at most `limit`.
  bool wait_for(const std::function<bool(const std::vector<Window>&)>& done,
                std::chrono::milliseconds limit) const;

  // As the desktop would: closes the window (its closed notice fires), or
  // sends a double click or a press.
  void user_close(std::uint64_t id);
  void double_click(std::uint64_t id);
  void press(std::uint64_t id);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<video::native_window::Windows> manager_;
};

}  // namespace kestrune::testing
