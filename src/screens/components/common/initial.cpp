#include "components/common/initial.hpp"

#include <glib.h>

#include "base/unicode_text.hpp"

namespace kestrune::components::common {

std::string upper_initial(std::string_view text) {
  if (text.empty()) return {};
  const gchar* start = text.data();
  const gchar* end = start + text.size();
  if (g_utf8_get_char_validated(start, static_cast<gssize>(text.size())) >= static_cast<gunichar>(-2))
    return {};
  const gchar* next = g_utf8_find_next_char(start, end);
  const auto length = static_cast<std::size_t>((next ? next : end) - start);
  // The full case mappings, so one character may grow ("ß" gives "SS").
  return base::unicode::upper(text.substr(0, length));
}

}  // namespace kestrune::components::common
