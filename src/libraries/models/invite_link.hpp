#pragma once
// Join links: "kestrune://join/" + server address + optional "/" + invite code,
// or the product's web join URL carrying the same tail after "#".

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::models::invite_link {

// The web host of the product's join page is a build setting.
#ifndef KESTRUNE_WEB_HOST
#define KESTRUNE_WEB_HOST "kestrune.app"
#endif
inline constexpr std::string_view kSchemePrefix = "kestrune://join/";
inline constexpr std::string_view kWebPrefix = "https://" KESTRUNE_WEB_HOST "/join#";

struct JoinLink {
  std::string address;              // as written in the link, case kept
  std::optional<std::string> code;  // 1-32 ASCII letters and digits, upper case
  bool operator==(const JoinLink&) const = default;
};

// A join link from any text (surrounding white space ignored), or nothing.
[[nodiscard]] std::optional<JoinLink> parse(std::string_view text);

// A server address: 1-255 bytes of ASCII letters, digits, "-", ".", ":", "[",
// "]", not starting with "-", "." or ":".
[[nodiscard]] bool is_address(std::string_view text);

}  // namespace kestrune::models::invite_link
