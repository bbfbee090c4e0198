#pragma once
// How much of a message's text the screens draw. A chat server holds a
// message to 4000 characters, its mention and emoji tokens counted in, so
// every message it stores shows whole; a longer text (a hostile server's
// push, a DM peer's) is cut there, so that one message can neither flood
// the page nor keep the markup walking megabytes.

#include <cstddef>
#include <string_view>

#include "base/unicode_text.hpp"

namespace kestrune::markup::shown_text {

inline constexpr std::size_t kMaxCodePoints = 4000;

struct Shown {
  std::string_view text;  // the first kMaxCodePoints code points (all of a shorter text)
  bool cut = false;       // something was left out
};

// Walks at most kMaxCodePoints code points of `text`, however long it is.
[[nodiscard]] inline Shown of(std::string_view text) {
  const std::string_view head = base::unicode::first_code_points(text, kMaxCodePoints);
  return Shown{head, head.size() < text.size()};
}

}  // namespace kestrune::markup::shown_text
