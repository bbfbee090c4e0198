/*
 * Wraps libsodium's hex routines; both decoders share one helper that accepts a text only when it
 * fills the output exactly, so nothing partly decoded is returned.
 */
#include "base/hex.hpp"

#include <sodium.h>

namespace kestrune::base::hex {

std::string encode(std::span<const std::uint8_t> bytes) {
  // One character more than the digits, because sodium_bin2hex ends its output with a NUL: two
  // bytes need five. The pop_back() below drops it.
  std::string text(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();
  return text;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

// Decodes all of `text` into exactly `out`; false for anything else.
bool decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin stops at the first non-hex character and still returns 0:
  // "12zz" succeeds with one byte. The length and end checks reject that.
  return sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end) == 0 &&
         length == out.size() && end == text.data() + text.size();
}

}  // namespace

std::optional<std::string> decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes(text.size() / 2, '\0');
  if (!decode_into(text, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())))
    return std::nullopt;
  return bytes;
}

std::optional<std::array<std::uint8_t, 32>> decode32(std::string_view text) {
  std::array<std::uint8_t, 32> bytes{};
  if (!decode_into(text, bytes)) return std::nullopt;
  return bytes;
}

}  // namespace kestrune::base::hex
