/*
 * Converts bytes to hex text and back through libsodium; decoding accepts exactly 32 bytes' worth.
 */
#include "base/hex.hpp"

#include <sodium.h>

namespace kestrune::base::hex {

std::string encode(std::span<const std::uint8_t> bytes) {
  // sodium_bin2hex also writes a terminating NUL: 2 bytes need 5 characters, and pop_back() leaves
  // 4.
  std::string text(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();
  return text;
}

std::optional<std::array<std::uint8_t, 32>> decode32(std::string_view text) {
  std::array<std::uint8_t, 32> bytes{};
  if (text.size() != bytes.size() * 2) return std::nullopt;
  std::size_t length = 0;
  const char* end = nullptr;
  // The decoder can stop early at a character that is not hex, so the length and end position are
  // checked too.
  if (sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end) != 0 ||
      length != bytes.size() || end != text.data() + text.size())
    return std::nullopt;
  return bytes;
}

}  // namespace kestrune::base::hex
