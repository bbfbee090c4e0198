#pragma once
// The full local time stamp of a message ("%m/%d/%Y" and the time of day) for
// the pinned-messages and search panels.

#include <string>
#include <string_view>

namespace kestrune::components::markup {

// The server's UTC "%Y-%m-%d %H:%M:%S" as local "%m/%d/%Y %H:%M" (or
// "%-I:%M %p" without the 24-hour clock); a text that does not parse comes back unchanged.
[[nodiscard]] std::string format_full_time(std::string_view stamp, bool clock_24h);

}  // namespace kestrune::components::markup
