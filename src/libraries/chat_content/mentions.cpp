/*
 * Converts mentions between id tokens and readable "@name" text, tests a text for one user's
 * token, and finds the mention being typed at its end. decode and encode each go through the text
 * once from left to right, copy what they don't recognize, and never look again at what they have
 * written, so a name that resembles a token isn't converted twice.
 */
#include "chat_content/mentions.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"
#include "chat_content/custom_emoji.hpp"

namespace kestrune::chat_content::mentions {

bool mentions_me(std::string_view text, const std::optional<std::string>& own_id, bool everyone) {
  if (everyone) return true;
  if (!own_id) return false;
  // The closing ">" is part of the search, so an id that is merely the beginning of a longer one
  // doesn't match.
  return text.find("<@" + *own_id + ">") != std::string_view::npos;
}

std::string decode(std::string_view text, const std::map<std::string, std::string>& names) {
  constexpr std::size_t kIdLength = 36;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find("<@", i);
    if (start == std::string_view::npos) break;
    out.append(text.substr(i, start - i));
    const std::size_t id_at = start + 2;
    // The length test comes first and keeps the index in range: a token takes 2 + 36 + 1 = 39
    // bytes, and a text that breaks off earlier holds none.
    const bool token = id_at + kIdLength < text.size() && text[id_at + kIdLength] == '>' &&
                       chat_content::custom_emoji::is_uuid_text(text.substr(id_at, kIdLength));
    if (!token) {
      // Steps over these two bytes alone, so a proper token right behind a malformed "<@" is still
      // found.
      out.append("<@");
      i = id_at;
      continue;
    }
    auto name = names.find(std::string(text.substr(id_at, kIdLength)));
    out += '@';
    out += name == names.end() ? std::string("unknown-user") : name->second;
    i = id_at + kIdLength + 1;
  }
  // After the break, i is where the unsearched tail begins; after a token that ends the text, the
  // tail is empty.
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

namespace {

// The code point ending at byte `end` (exclusive), or -1.
[[nodiscard]] base::unicode::CodePoint char_before(std::string_view text, std::size_t end) {
  if (end == 0) return -1;
  return base::unicode::previous_code_point(text, end);
}

[[nodiscard]] bool has_white_space(std::string_view text) {
  return base::unicode::find_white_space(text) != text.size();
}

// The code point starting at byte `at`, or -1 at the end.
[[nodiscard]] base::unicode::CodePoint char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return -1;
  return base::unicode::next_code_point(text, at);
}

}  // namespace

std::string encode(std::string_view text, const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<const std::pair<std::string, std::string>*> by_length;
  for (const auto& m : members)
    if (!m.second.empty()) by_length.push_back(&m);
  // Longest first because a shorter name can pass the whole-word test too: in "@Ann Lee", "Ann" is
  // followed by a space and would win over "Ann Lee". Stable, so of two members with the same name
  // the first listed is taken.
  std::ranges::stable_sort(by_length, [](auto* a, auto* b) { return a->second.size() > b->second.size(); });
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // An "@" right after a letter or digit, as in a mail address, starts no mention.
    if (text[i] == '@' && !base::unicode::is_alphanumeric(char_before(text, i))) {
      const std::string_view rest = text.substr(i + 1);
      const std::pair<std::string, std::string>* hit = nullptr;
      for (const auto* m : by_length) {
        // The character after the name must not continue the word, so "Ann" doesn't match in
        // "@Anna".
        if (rest.starts_with(m->second) && !base::unicode::is_alphanumeric(char_at(rest, m->second.size()))) {
          hit = m;
          break;
        }
      }
      if (hit) {
        out += "<@" + hit->first + ">";
        i += 1 + hit->second.size();
        continue;
      }
    }
    // Copying byte by byte keeps UTF-8 intact, since "@" never occurs inside a longer sequence.
    out += text[i++];
  }
  return out;
}

std::optional<TrailingQuery> trailing_query(std::string_view text) {
  // Only the last "@" is considered; if it fails, earlier ones aren't tried. "hi @an" gives
  // position 3 and the query "an".
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  if (at > 0) {
    const base::unicode::CodePoint before = char_before(text, at);
    if (!base::unicode::is_white_space(before)) return std::nullopt;
  }
  const std::string_view query = text.substr(at + 1);
  if (has_white_space(query)) return std::nullopt;
  return TrailingQuery{at, std::string(query)};
}

}  // namespace kestrune::chat_content::mentions
