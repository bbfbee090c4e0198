#pragma once
// Custom-emoji tokens in message text: "<:" + name + ":" + id + ">", with a
// name of 2 to 32 letters, digits or "_" and an id of 36 hex digits and "-".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::markup::custom_emoji {

struct Token {
  std::string name;
  std::string id;
  std::size_t length = 0;  // bytes of the whole token
};

// The token at the start of `text`, or none.
[[nodiscard]] std::optional<Token> parse_token(std::string_view text);

// Every token shown as ":" + name + ":".
[[nodiscard]] std::string decode(std::string_view text);

// Exactly the characters of an id: 36 of hex digits and "-".
[[nodiscard]] bool is_uuid_text(std::string_view text);

}  // namespace kestrune::markup::custom_emoji
