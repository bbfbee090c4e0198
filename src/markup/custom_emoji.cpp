/*
 * Finds emoji tokens by a single forward scan and replaces them with their short form. decode
 * tries parse_token at each position it reaches; the length in the returned Token tells it how far
 * to jump, so a token's own characters are not scanned again.
 */
#include "markup/custom_emoji.hpp"

#include <algorithm>
#include <cctype>

namespace kestrune::markup::custom_emoji {

namespace {
constexpr std::size_t kIdLength = 36;
constexpr std::size_t kMinName = 2;
constexpr std::size_t kMaxName = 32;

// The cast matters: a negative char, such as a UTF-8 byte where char is signed, is undefined
// behaviour in isalnum.
[[nodiscard]] bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
}  // namespace

bool is_uuid_text(std::string_view text) {
  return text.size() == kIdLength && std::ranges::all_of(text, [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '-';
         });
}

std::optional<Token> parse_token(std::string_view text) {
  if (!text.starts_with("<:")) return std::nullopt;
  std::size_t name_end = 2;
  while (name_end < text.size() && name_char(text[name_end])) ++name_end;
  const std::size_t name_length = name_end - 2;
  if (name_length < kMinName || name_length > kMaxName || name_end >= text.size() || text[name_end] != ':')
    return std::nullopt;
  const std::size_t id_at = name_end + 1;
  // Using >= keeps the index of ">" inside the text. With the name "ab", id_at is 5, ">" must be
  // at 41 and the token's length is 42.
  if (id_at + kIdLength >= text.size() || text[id_at + kIdLength] != '>') return std::nullopt;
  const std::string_view id = text.substr(id_at, kIdLength);
  if (!is_uuid_text(id)) return std::nullopt;
  return Token{std::string(text.substr(2, name_length)), std::string(id), id_at + kIdLength + 1};
}

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto token = parse_token(text.substr(i))) {
      out += ':' + token->name + ':';
      i += token->length;
    } else {
      // No token starts here, so one byte is copied and the next position is tried.
      out += text[i++];
    }
  }
  return out;
}

}  // namespace kestrune::markup::custom_emoji
