/*
 * Takes a join link apart into a server address and an optional invite code, refusing the whole
 * text when either part breaks its rules.
 */
#include "models/invite_link.hpp"

#include <algorithm>
#include <cstdint>

#include "base/ascii.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::models::invite_link {
namespace {

// Plain range checks, so the result doesn't depend on the locale and bytes above 127 fail.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_address(std::string_view text) {
  // The empty check must come first, as front() on an empty view is undefined.
  if (text.empty() || text.size() > 255) return false;
  if (text.front() == '-' || text.front() == '.' || text.front() == ':') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
  });
}

std::optional<JoinLink> parse(std::string_view text) {
  text = base::unicode::trim(text);
  std::string_view tail;
  if (base::ascii::istarts_with(text, kSchemePrefix)) {
    tail = text.substr(kSchemePrefix.size());
  } else if (base::ascii::istarts_with(text, kWebPrefix)) {
    tail = text.substr(kWebPrefix.size());
  } else {
    return std::nullopt;
  }
  while (!tail.empty() && tail.back() == '/') tail.remove_suffix(1);

  const size_t slash = tail.find('/');
  const std::string_view address = tail.substr(0, slash);
  if (!is_address(address)) return std::nullopt;

  JoinLink link{std::string(address), std::nullopt};
  if (slash != std::string_view::npos) {
    // A second slash stays in the code and fails the check below: "host/abc/d" is refused, while
    // "host/abc1" gives "host" and "ABC1".
    const std::string_view code = tail.substr(slash + 1);
    if (code.size() > 32 || !std::all_of(code.begin(), code.end(), is_ascii_alnum)) return std::nullopt;
    link.code = base::ascii::upper(code);
  }
  return link;
}

}  // namespace kestrune::models::invite_link
