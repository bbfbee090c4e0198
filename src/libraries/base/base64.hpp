#pragma once
// Standard Base64 (the "+" and "/" alphabet) with "=" padding and no line
// breaks: the form of the sealed vault and of avatars kept in the vault.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::base::base64 {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

// The bytes of a text in exactly the form `encode` writes: canonical padding,
// zero spare bits in the last character, and nothing outside the alphabet
// (no white space, no URL-safe "-" or "_"). None for anything else.
[[nodiscard]] std::optional<std::string> decode_strict(std::string_view text);

}  // namespace kestrune::base::base64
