#pragma once
// Mention tokens in message text: "<@" + user id + ">".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_content/trailing_query.hpp"

namespace kestrune::chat_content::mentions {

// True when `everyone` is set, or when an own id is given and the text holds
// its token.
[[nodiscard]] bool mentions_me(std::string_view text, const std::optional<std::string>& own_id,
                               bool everyone);

// Each token of a 36-character id shown as "@" + name ("@unknown-user" for an
// id missing from `names`); a malformed "<@" is copied as it stands.
[[nodiscard]] std::string decode(std::string_view text, const std::map<std::string, std::string>& names);

// "@" + a member's name written as the member's token: names are tried
// longest first (empty ones skipped), whole word and case-sensitive.
[[nodiscard]] std::string encode(
    std::string_view text, const std::vector<std::pair<std::string, std::string>>& members);  // (id, name)

// The last "@" of the text, at its start or after white space, with no white
// space after it; an empty query (the text ends with "@") counts.
[[nodiscard]] std::optional<TrailingQuery> trailing_query(std::string_view text);

}  // namespace kestrune::chat_content::mentions
