#include <chrono>

#include <fmt/format.h>

#include "components/channels/panel_parts.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::channels {

using namespace ui::html;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string elapsed_text(rt::Instant since, rt::Instant now) {
  const auto elapsed = since > now ? 0 : duration_cast<seconds>(now - since).count();
  return fmt::format("{}:{:02}", elapsed / 3600, (elapsed / 60) % 60);
}

namespace {

// Wakes 50 ms after each whole minute since `start` and bumps the counter.
rt::Task<void> minute_loop(Signal<std::uint64_t> ticks, rt::Instant start) {
  for (;;) {
    const auto now = rt::clock()->now();
    const auto elapsed_ms = start > now ? -1 : duration_cast<milliseconds>(now - start).count();
    const auto wait = elapsed_ms < 0 ? 60'050 : 60'050 - elapsed_ms % 60'000;
    co_await rt::sleep(milliseconds(wait));
    ticks.update([](std::uint64_t& n) { ++n; });
  }
}

}  // namespace

// The row keys the timer by its start time, so a changed start gets a fresh
// loop that wakes on the new minute boundaries at once.
ui::Element VoiceTimer(const VoiceTimerProps& props) {
  auto ticks = ui::use_signal(std::uint64_t{0});
  const auto since = props.since;
  ui::use_future([=] { return minute_loop(ticks, since); });
  (void)ticks.get();
  return span({cls("voice-timer"), title("Time since the first person joined")},
              elapsed_text(props.since, rt::clock()->now()));
}

}  // namespace kestrune::components::channels
