#pragma once
// The microphone level meter of the Sound tab: a bar from -60 dB to 0 dB with
// the level in dB beside it, and, with a manual voice-activity gate, a line
// at its threshold (the bar greys while the level is below it). It polls the
// shared input level every 50 ms and renders only for moves of half a dB or
// more.
//
//   ui::component(MicMeter, MicMeterProps{state, threshold})

#include <optional>
#include <string>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

struct MicMeterProps {
  state::AppState state;
  std::optional<float> threshold_db;  // the gate line; none: no line, never grey
  // A threshold that is not a number never equals another, so the meter renders again.
  bool operator==(const MicMeterProps& o) const {
    if (state != o.state || threshold_db.has_value() != o.threshold_db.has_value()) return false;
    return !threshold_db || *threshold_db == *o.threshold_db;
  }
};

[[nodiscard]] ui::Element MicMeter(const MicMeterProps& props);

// The bar's share for a level: (db + 60) / 60, limited to 0..1, times 100, as
// the shortest text that reads back as the same float ("16.666668").
[[nodiscard]] std::string meter_percent(float db);
// "-42 dB": whole decibels, halves to the even neighbour, "-0" kept.
[[nodiscard]] std::string meter_value_text(float db);

}  // namespace kestrune::components::settings
