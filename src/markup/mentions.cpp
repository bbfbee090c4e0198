/*
 * Recognises user mentions, either testing for one's own or rewriting them as names. decode copies
 * the text between tokens unchanged and leaves the check of an id's characters to
 * custom_emoji::is_uuid_text.
 */
#include "markup/mentions.hpp"

#include <algorithm>

#include "markup/custom_emoji.hpp"

namespace kestrune::markup::mentions {

bool mentions_me(std::string_view text, const std::optional<std::string>& own_id, bool everyone) {
  if (everyone) return true;
  if (!own_id) return false;
  // The closing ">" stops an id from matching a longer one that begins with it.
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
    const bool token = id_at + kIdLength < text.size() && text[id_at + kIdLength] == '>' &&
                       markup::custom_emoji::is_uuid_text(text.substr(id_at, kIdLength));
    if (!token) {
      // Steps over these two characters only, so a token right behind them is still found, as in
      // "<@<@" + id + ">".
      out.append("<@");
      i = id_at;
      continue;
    }
    auto name = names.find(std::string(text.substr(id_at, kIdLength)));
    out += '@';
    out += name == names.end() ? std::string("unknown-user") : name->second;
    i = id_at + kIdLength + 1;
  }
  // The tail after the last "<@" handled; empty when a token ends the text.
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace kestrune::markup::mentions
