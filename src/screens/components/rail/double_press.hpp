#pragma once
// Two presses on one element less than 400 ms apart, press to press, by the
// monotonic clock. A double press clears the stored time, so a third press
// counts as a first one again.

#include <optional>

#include "rt/clock.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::rail {

// Records a press at the clock's now; true when it completes a double press.
[[nodiscard]] inline bool double_press(const ui::Signal<std::optional<rt::Instant>>& last_press) {
  const rt::Instant now = rt::clock()->now();
  const auto previous = last_press.peek();
  // A clock that went back counts as no time passed.
  const bool twice = previous && (now <= *previous || now - *previous < std::chrono::milliseconds(400));
  last_press.set(twice ? std::nullopt : std::optional<rt::Instant>(now));
  return twice;
}

}  // namespace kestrune::components::rail
