#pragma once
// Hexadecimal text of byte strings: written in lower case, read in either case.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::base::hex {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
// The same for bytes held in a string.
[[nodiscard]] std::string encode(std::string_view bytes);

// The bytes of an even-length text of hex digits (either case), as a string;
// none for anything else.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

// Exactly 32 bytes of hex (64 digits, either case); none for anything else.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> decode32(std::string_view text);

}  // namespace kestrune::base::hex
