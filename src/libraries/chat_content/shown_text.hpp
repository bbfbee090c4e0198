#pragma once
// How much of a message's text the screens draw, and what of it. A chat
// server holds a message to 4000 characters, its mention and emoji tokens
// counted in, so every message it stores shows whole; a longer text (a
// hostile server's push, a DM peer's) is cut there, so that one message can
// neither flood the page nor keep the markup walking megabytes. The control
// characters go as they go from names (an ESC or U+009B would be drawn as a
// box), but for the line breaks and tabs a message is laid out with.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::chat_content::shown_text {

inline constexpr std::size_t kMaxCodePoints = 4000;

struct Shown {
  std::string text;  // of the first kMaxCodePoints code points (all of a shorter text)
  bool cut = false;  // something was left out
};

// Walks at most kMaxCodePoints code points of `text`, however long it is.
[[nodiscard]] inline Shown of(std::string_view text) {
  const std::string_view head = base::unicode::first_code_points(text, kMaxCodePoints);
  return Shown{base::outside_name::without_controls(head, base::outside_name::Breaks::as_written),
               head.size() < text.size()};
}

}  // namespace kestrune::chat_content::shown_text
