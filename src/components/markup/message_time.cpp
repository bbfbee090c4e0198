/*
 * Turns a UTC stamp into local date and time text, handing the input back when a step fails.
 */
#include "components/markup/message_time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace kestrune::components::markup {

std::string format_full_time(std::string_view stamp, bool clock_24h) {
  const std::string text(stamp);
  std::tm utc{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &utc);
  // strptime also accepts unpadded fields, as in "2024-1-5 3:04:05"; the length of 19 rules those
  // out.
  if (!end || *end != '\0' || text.size() != 19) return text;
  // timegm reads the fields as UTC, where mktime would take them as local time.
  const std::time_t t = ::timegm(&utc);
  std::tm local{};
  if (!::localtime_r(&t, &local)) return text;
  char date[16];
  std::strftime(date, sizeof date, "%m/%d/%Y", &local);
  if (clock_24h) return fmt::format("{} {:02}:{:02}", date, local.tm_hour, local.tm_min);
  // Hours 0 and 12 both show as 12, so 00:05 becomes "12:05 AM".
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{} {}:{:02} {}", date, hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace kestrune::components::markup
