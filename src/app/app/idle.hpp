#pragma once
// How long the user has been idle, for auto-away: the X server's time since
// the last input anywhere on the display (the screen-saver extension), asked
// on a fresh connection each time. The query runs on the blocking pool and is
// given up after a time-out, so an X server that does not answer never holds
// the UI thread; while one query is still stuck, later checks do not start
// another but fall back to the activity seen inside the window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "rt/task.hpp"

namespace kestrune::app::idle {

// Blocking: milliseconds since the last user input on $DISPLAY, or none on
// any failure (no display, no extension, an error or short reply).
[[nodiscard]] std::optional<std::uint64_t> x11_idle_ms();

inline constexpr std::chrono::seconds kQueryLimit{2};

// The idle time in milliseconds as the auto-away check asks it, or none when
// it is not known.
using Source = std::function<rt::Task<std::optional<std::uint64_t>>()>;

// x11_idle_ms off the UI thread, within kQueryLimit.
[[nodiscard]] Source x11_source();

}  // namespace kestrune::app::idle
