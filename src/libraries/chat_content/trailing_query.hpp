#pragma once
// The word being typed before the caret, for the composer's suggestion popups.

#include <cstddef>
#include <string>

namespace kestrune::chat_content {

struct TrailingQuery {
  std::size_t position = 0;  // byte offset of the sigil ("@" or ":")
  std::string query;         // what follows it
  bool operator==(const TrailingQuery&) const = default;
};

}  // namespace kestrune::chat_content
