/*
 * Converts between the stored form of a custom emoji, "<:name:id>", and the ":name:" a person
 * types. decode and encode try parse_token at every position they reach and copy a single byte
 * when nothing matches. trailing_query finds a name still being typed at the end of the text.
 */
#include "chat_content/custom_emoji.hpp"

#include <algorithm>
#include <cctype>

#include "base/unicode_text.hpp"

namespace kestrune::chat_content::custom_emoji {

namespace {
constexpr std::size_t kIdLength = 36;
constexpr std::size_t kMinName = 2;
constexpr std::size_t kMaxName = 32;

// The cast is needed because std::isalnum is undefined for the negative values a char can hold.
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
  // The ">" must lie inside the text, so an id that ends exactly at the end is refused.
  if (id_at + kIdLength >= text.size() || text[id_at + kIdLength] != '>') return std::nullopt;
  const std::string_view id = text.substr(id_at, kIdLength);
  if (!is_uuid_text(id)) return std::nullopt;
  // The length covers the whole token: for the name "ok" it is 5 + 36 + 1 = 42.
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
      // Copying bytes is enough for UTF-8, as "<" never occurs inside a multi-byte sequence.
      out += text[i++];
    }
  }
  return out;
}

namespace {
[[nodiscard]] bool same_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::string encode(std::string_view text, const std::vector<Named>& emojis) {
  if (emojis.empty() || text.find(':') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Tokens already present are copied whole first, or the ":name:" inside one would be wrapped
    // again.
    if (auto token = parse_token(text.substr(i))) {
      out.append(text.substr(i, token->length));
      i += token->length;
      continue;
    }
    if (text[i] == ':') {
      std::size_t end = i + 1;
      while (end < text.size() && name_char(text[end])) ++end;
      const std::size_t length = end - i - 1;
      // When this fails, just the opening colon is copied, so the closing one can still open a
      // name: in ":b:ok:" the "b" is too short, yet ":ok:" is found.
      if (end < text.size() && text[end] == ':' && length >= kMinName && length <= kMaxName) {
        const std::string_view name = text.substr(i + 1, length);
        // The first entry that matches without regard to case wins, and the token takes the list's
        // spelling.
        auto hit = std::ranges::find_if(emojis, [&](const Named& e) { return same_ascii_ci(e.name, name); });
        if (hit != emojis.end()) {
          out += "<:";
          out += hit->name;
          out += ':';
          out += hit->id;
          out += '>';
          i = end + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

std::optional<TrailingQuery> trailing_query(std::string_view text) {
  const std::size_t at = text.rfind(':');
  if (at == std::string_view::npos) return std::nullopt;
  if (at > 0) {
    std::size_t i = at;
    // A colon right after a letter or digit starts no query, so "12:30" gives none while "hi :smi"
    // gives 3 and "smi". Reading a whole code point makes this hold after "é" too.
    if (base::unicode::is_alphanumeric(base::unicode::previous_code_point(text, i))) return std::nullopt;
  }
  const std::string_view query = text.substr(at + 1);
  if (query.size() < 2 || !std::ranges::all_of(query, name_char)) return std::nullopt;
  return TrailingQuery{at, std::string(query)};
}

}  // namespace kestrune::chat_content::custom_emoji
