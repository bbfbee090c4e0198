/*
 * Wraps the shared Unicode routines so that callers get strings of their own, and finds the first
 * character's length from its lead byte alone.
 */
#include "components/chat/text_case.hpp"

#include "base/unicode_text.hpp"

namespace kestrune::components::chat {

std::string trim_space(std::string_view text) { return std::string(base::unicode::trim(text)); }

std::string lower(std::string_view text) { return base::unicode::lower(text); }

std::string upper(std::string_view text) { return base::unicode::upper(text); }

std::string first_code_point(std::string_view text) {
  if (text.empty()) return {};
  const auto c = static_cast<unsigned char>(text[0]);
  // "€" starts with 0xE2, below 0xF0: 3 bytes.
  const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::string(text.substr(0, std::min(n, text.size())));
}

}  // namespace kestrune::components::chat
