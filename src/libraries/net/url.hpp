#pragma once
// Encoding of the parts of a URL that carry values: path segments and
// application/x-www-form-urlencoded queries.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::net {

// One path segment: every byte outside A-Z a-z 0-9 "-" "." "_" "~" becomes
// "%XX", and the segments "." and ".." are written as "%2E" and "%2E%2E", so
// an id can never add, climb or end a path segment. UUIDs come out unchanged.
[[nodiscard]] std::string path_segment(std::string_view value);

// One name or value of a form-encoded query: space becomes "+", A-Z a-z 0-9
// "*" "-" "." "_" stay, every other byte becomes "%XX" (upper-case hex).
[[nodiscard]] std::string form_component(std::string_view value);

// "name=value&name=value" with both sides form-encoded.
[[nodiscard]] std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kestrune::net
