#pragma once
// Custom-emoji tokens in message text: "<:" + name + ":" + id + ">", with a
// name of 2 to 32 letters, digits or "_" and an id of 36 hex digits and "-".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_content/trailing_query.hpp"

namespace kestrune::chat_content::custom_emoji {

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

// One server emoji as encode needs it.
struct Named {
  std::string_view name;
  std::string_view id;
};

// Each ":name:" of a server emoji (ASCII case ignored) written as the token
// with the emoji's own name; existing tokens are copied.
[[nodiscard]] std::string encode(std::string_view text, const std::vector<Named>& emojis);

// The same over any list of records with `name` and `id` (models::CustomEmoji).
template <class Range>
  requires requires(const Range& r) { std::string_view(r.begin()->name); }
[[nodiscard]] std::string encode(std::string_view text, const Range& emojis) {
  std::vector<Named> named;
  for (const auto& e : emojis) named.push_back({e.name, e.id});
  return encode(text, named);
}

// The last ":" of the text, at its start or after a character that is not a
// letter or digit, followed by at least 2 of ASCII letters, digits and "_".
[[nodiscard]] std::optional<TrailingQuery> trailing_query(std::string_view text);

}  // namespace kestrune::chat_content::custom_emoji
