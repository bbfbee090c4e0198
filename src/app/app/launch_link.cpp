/*
 * Picks the join link out of the command line; a null entry reads as empty text, and parsing
 * follows the UTF-8 check.
 */
#include "app/launch_link.hpp"

#include "base/unicode_text.hpp"
#include "models/invite_link.hpp"

namespace kestrune::app {

std::optional<std::string> find_launch_argument(std::span<const char* const> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i] ? args[i] : "";
    if (base::unicode::is_utf8(arg) && models::invite_link::parse(arg)) return std::string(arg);
  }
  return std::nullopt;
}

}  // namespace kestrune::app
