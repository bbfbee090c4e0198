#pragma once
// A fixed, inert sample of channel chat under the General tab's "Chat"
// heading: it draws the chat's own message markup, so the display settings
// (compact, spacing, text size, clock, chat font) show as they will in chat.

#include <chrono>
#include <cstdint>
#include <string>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

// The local time `minutes` before `now`: "09:05" with the 24-hour clock, else "9:05 AM".
[[nodiscard]] std::string preview_time(std::chrono::system_clock::time_point now, bool clock_24h,
                                       std::uint64_t minutes);

[[nodiscard]] ui::Element ChatPreview(const state::AppState& state);

}  // namespace kestrune::components::settings
