/*
 * Returns the first UTF-8 character of a text in upper case, or an empty string if there is none.
 */
#include "components/common/initial.hpp"

#include <glib.h>

#include <memory>

namespace kestrune::components::common {

std::string upper_initial(std::string_view text) {
  if (text.empty()) return {};
  const gchar* start = text.data();
  const gchar* end = start + text.size();
  // GLib reports invalid and incomplete sequences as -1 and -2, the two highest unsigned values,
  // so one comparison catches both.
  if (g_utf8_get_char_validated(start, static_cast<gssize>(text.size())) >= static_cast<gunichar>(-2))
    return {};
  const gchar* next = g_utf8_find_next_char(start, end);
  const auto length = static_cast<gssize>((next ? next : end) - start);
  // g_utf8_strup applies the full case mappings, so one character may grow.
  std::unique_ptr<gchar, decltype(&g_free)> upper(g_utf8_strup(start, length), &g_free);
  return upper ? std::string(upper.get()) : std::string{};
}

}  // namespace kestrune::components::common
