#pragma once
// The process's window manager: the "native-window-manager" thread, which
// runs the windowing event loop (GLFW on X11) and owns every native video
// window. Installed as the starter of `open_window`:
//
//   install_window_manager(start_window_manager);
//
// The loop sleeps until an event, a posted message or the earliest window's
// redraw time; it runs for the rest of the process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.hpp"
#include "video/native_window.hpp"

namespace kestrune::video::native_window {

// Seen by benchmarks: a window has presented a frame.
using PresentObserver =
    std::function<void(std::uint64_t id, std::chrono::steady_clock::time_point presented)>;

// Spawns the manager thread and waits at most 10 s for its loop's proxy.
// Fails with "failed to spawn native-window-manager thread" or "native
// window manager thread did not start" (no X server, say); a later call
// tries again with a new thread.
[[nodiscard]] Result<std::shared_ptr<EventProxy>> start_window_manager();

// Tests and benchmarks, which run one manager after another in a process
// (the windowing library allows one loop at a time):
// Ends the loop `proxy` belongs to, as if the library had ended it (every
// window closes, later posts are refused), and waits for its thread.
void end_window_manager(const std::shared_ptr<EventProxy>& proxy);
// Called on the manager thread whenever a window has presented a frame.
void set_present_observer(const std::shared_ptr<EventProxy>& proxy, PresentObserver observer);
// Manager threads running now (spawned, not yet ended).
[[nodiscard]] std::size_t live_window_managers();
// How often the manager thread has woken from a wait, over the process.
[[nodiscard]] std::uint64_t manager_wakeups();

}  // namespace kestrune::video::native_window
