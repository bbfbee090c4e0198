#pragma once
// Mention tokens in message text: "<@" + user id + ">".

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::markup::mentions {

// True when `everyone` is set, or when an own id is given and the text holds
// its token.
[[nodiscard]] bool mentions_me(std::string_view text, const std::optional<std::string>& own_id, bool everyone);

// Each token of a 36-character id shown as "@" + name ("@unknown-user" for an
// id missing from `names`); a malformed "<@" is copied as it stands.
[[nodiscard]] std::string decode(std::string_view text, const std::map<std::string, std::string>& names);

}  // namespace kestrune::markup::mentions
