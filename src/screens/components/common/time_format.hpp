#pragma once
// The server's message stamps ("%Y-%m-%d %H:%M:%S", UTC) as the user reads
// them: local time of day in 12- or 24-hour form, the local date, and the
// local calendar day that grouping and day dividers compare.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::components::common {

// Seconds since the epoch of a stamp; none unless the whole text matches.
[[nodiscard]] std::optional<std::time_t> parse_stamp(std::string_view stamp);
// The local broken-down time of an instant.
[[nodiscard]] std::tm local_tm(std::time_t t);

// "15:07" or "3:07 PM" of a local time; "03/05/2024" of its date.
[[nodiscard]] std::string time_of_day(const std::tm& t, bool clock_24h);
[[nodiscard]] std::string date_of(const std::tm& t);

// "15:07" or "3:07 PM"; empty when the stamp does not parse.
[[nodiscard]] std::string format_time(std::string_view stamp, bool clock_24h);
// "03/05/2024 15:07"; the stamp unchanged when it does not parse.
[[nodiscard]] std::string format_full_time(std::string_view stamp, bool clock_24h);
// "03/05/2024"; empty when the stamp does not parse.
[[nodiscard]] std::string format_date(std::string_view stamp);
// "March 5, 2024" for a day divider; none when the stamp does not parse.
[[nodiscard]] std::optional<std::string> divider_label(std::string_view stamp);

}  // namespace kestrune::components::common
