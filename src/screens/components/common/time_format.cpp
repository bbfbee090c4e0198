/*
 * Turns a message stamp into an instant and writes it in local time. The functions that take a
 * stamp to show go through parse_stamp, then local_tm, and differ in the form they write and in
 * what they return for a stamp that does not parse.
 */
#include "components/common/time_format.hpp"

#include <fmt/format.h>

#include <array>

namespace kestrune::components::common {

namespace {

// Reads n digits starting at `at`. The caller must have checked that the text reaches at + n, and
// out means nothing after a false.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string time_of_day(const std::tm& t, bool clock_24h) {
  if (clock_24h) return fmt::format("{:02}:{:02}", t.tm_hour, t.tm_min);
  // Hours 0 and 12 both show as 12: 0 gives 12 AM, 12 gives 12 PM, 15 gives 3 PM.
  const int h = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  return fmt::format("{}:{:02} {}", h, t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
}

std::string date_of(const std::tm& t) {
  return fmt::format("{:02}/{:02}/{}", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
}

std::optional<std::time_t> parse_stamp(std::string_view s) {
  // "YYYY-MM-DD HH:MM:SS", nothing before or after.
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, se))
    return std::nullopt;
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table gives February 29 days, so the 29th needs this extra test: 2000 and 2024 have one,
  // 1900 does not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month's range is tested first, because it indexes the table later in the same condition.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
      se > 59)
    return std::nullopt;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = se;
  // timegm reads the fields as UTC; mktime would take them as local time and shift the instant by
  // the zone's offset.
  return timegm(&t);
}

std::tm local_tm(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::string format_time(std::string_view stamp, bool clock_24h) {
  const auto t = parse_stamp(stamp);
  return t ? time_of_day(local_tm(*t), clock_24h) : std::string();
}

std::string format_full_time(std::string_view stamp, bool clock_24h) {
  const auto t = parse_stamp(stamp);
  if (!t) return std::string(stamp);
  const std::tm local = local_tm(*t);
  return fmt::format("{} {}", date_of(local), time_of_day(local, clock_24h));
}

std::string format_date(std::string_view stamp) {
  const auto t = parse_stamp(stamp);
  return t ? date_of(local_tm(*t)) : std::string();
}

std::optional<std::string> divider_label(std::string_view stamp) {
  static constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
  const auto t = parse_stamp(stamp);
  if (!t) return std::nullopt;
  const std::tm local = local_tm(*t);
  return fmt::format("{} {}, {}", kMonths[local.tm_mon], local.tm_mday, local.tm_year + 1900);
}

}  // namespace kestrune::components::common
