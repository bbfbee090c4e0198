/*
 * Shows the microphone level as a bar with a number, and marks the threshold if there is one. A
 * polling task copies the engine's level into a signal, and each change of that signal redraws the
 * meter.
 */
#include "components/settings/mic_meter.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "engine_control/audio.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

namespace {

using namespace ui::html;
using namespace std::chrono_literals;

constexpr float kIgnoredChangeDb = 0.5f;

// Has no end of its own; it runs as the component's future.
rt::Task<void> poll_level(state::AppState s, ui::Signal<float> level) {
  for (;;) {
    const float now = engine_control::audio(s).input_level_db->load();
    // Compares with the level on display, not the previous reading, so a slow drift still shows:
    // from -40 dB, -40.3 is skipped and -40.5 is taken. A NaN reading fails the comparison and is
    // skipped.
    if (std::fabs(now - level.peek()) >= kIgnoredChangeDb) level.set(now);
    co_await rt::sleep(50ms);
  }
}

}  // namespace

// Maps -60 to 0 dB linearly onto 0 to 100, so -30 dB gives "50"; levels outside are clamped.
std::string meter_percent(float db) {
  float share = (db + 60.0f) / 60.0f;
  if (!(share >= 0.0f)) share = 0.0f;  // NaN too
  share = std::min(share, 1.0f) * 100.0f;
  char buf[32];
  // Writes a decimal point in any locale, as CSS requires.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, share);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

std::string meter_value_text(float db) { return fmt::format("{:.0f} dB", db); }

ui::Element MicMeter(const MicMeterProps& p) {
  // Below the scale, so the bar starts empty until the first reading.
  auto level = ui::use_signal(-100.0f);
  ui::use_future([s = p.state, level] { return poll_level(s, level); });
  const float shown = level.get();
  const bool gated = p.threshold_db && shown < *p.threshold_db;
  return div({cls("mic-meter-row")},
             div({cls("mic-meter-bar")},
                 div({cls(gated ? "mic-meter-fill gated" : "mic-meter-fill"),
                      style("width: " + meter_percent(shown) + "%;")}),
                 ui::when(p.threshold_db.has_value(),
                          [&] {
                            return div({cls("mic-meter-threshold"),
                                        style("left: " + meter_percent(*p.threshold_db) + "%;")});
                          })),
             span({cls("mic-meter-value")}, meter_value_text(shown)));
}

}  // namespace kestrune::components::settings
