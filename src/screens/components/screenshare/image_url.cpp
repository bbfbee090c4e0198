/*
 * Lets an image URL through unchanged only if it has a listed prefix followed by a non-empty
 * base64 body.
 */
#include "components/screenshare/image_url.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrune::components::screenshare {

namespace {

constexpr std::array<std::string_view, 3> kPrefixes{"data:image/png;base64,", "data:image/jpeg;base64,",
                                                    "data:image/svg+xml;base64,"};

// Checks the alphabet only, not the length or the place of '=', so "A=B" passes. An empty body
// passes too, which is why the caller tests for that itself.
bool is_base64(std::string_view body) {
  return std::ranges::all_of(body, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

}  // namespace

std::optional<std::string> image_data_url(std::optional<std::string> url) {
  if (!url) return std::nullopt;
  for (const std::string_view prefix : kPrefixes) {
    if (!url->starts_with(prefix)) continue;
    const std::string_view body = std::string_view(*url).substr(prefix.size());
    if (!body.empty() && is_base64(body)) return url;
    // No prefix is the start of another, so the rest cannot match.
    break;
  }
  return std::nullopt;
}

}  // namespace kestrune::components::screenshare
