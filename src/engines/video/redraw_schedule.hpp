#pragma once
// When the window manager wakes to redraw: every window at least every
// 100 ms (its latest frame and overlay stay on screen), sooner when it asked
// for a quick repaint (the overlay fading, the pointer busy), and never
// while there is no window.
//
//   auto next = about_to_wait(windows, Clock::now(), [](PerWindow& w) { w.request_redraw(); });
//   next ? wait_until(*next) : wait_for_events();

#include <chrono>
#include <optional>

namespace kestrune::video::native_window {

using Clock = std::chrono::steady_clock;

// The idle redraw period and the quick repaint that input and fades ask for.
inline constexpr Clock::duration kIdleRedraw = std::chrono::milliseconds(100);
inline constexpr Clock::duration kBusyRepaint = std::chrono::microseconds(16'667);

// Asks for a repaint `kBusyRepaint` after the last redraw, keeping an
// earlier request.
inline void want_repaint_soon(std::optional<Clock::time_point>& repaint_due, Clock::time_point last_redraw) {
  const auto soon = last_redraw + kBusyRepaint;
  if (!repaint_due || soon < *repaint_due) repaint_due = soon;
}

// The tick before the loop sleeps, over a map of window records with
// `last_redraw` and `repaint_due`. Windows that are due get `last_redraw` =
// `now`, lose their repaint request and are handed to `redraw`. Returns when
// the loop shall wake next; none (no window) means sleep until an event.
template <class Windows, class Redraw>
std::optional<Clock::time_point> about_to_wait(Windows& windows, Clock::time_point now, Redraw&& redraw) {
  if (windows.empty()) return std::nullopt;
  auto next = now + kIdleRedraw;
  for (auto& [key, w] : windows) {
    auto due = w.last_redraw + kIdleRedraw;
    if (w.repaint_due && *w.repaint_due < due) due = *w.repaint_due;
    if (due <= now) {
      w.repaint_due.reset();
      w.last_redraw = now;
      redraw(w);
    } else if (due < next) {
      next = due;
    }
  }
  return next;
}

}  // namespace kestrune::video::native_window
