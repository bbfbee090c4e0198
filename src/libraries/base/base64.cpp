#include "base/base64.hpp"

#include <sodium.h>

#include <algorithm>

namespace kestrune::base::base64 {

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decode_strict(std::string_view text) {
  // Padded text always comes in whole groups of four; checked here so the
  // decoder's own rules never have to be relied on for it.
  if (text.size() % 4 != 0) return std::nullopt;
  // libsodium's decoder reads a byte above 0x7f as "/", so the alphabet is
  // checked here; padding and spare bits are left to it.
  const auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  };
  if (!std::ranges::all_of(text, in_alphabet)) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  // No characters to ignore and no end pointer: libsodium then refuses
  // missing or surplus padding, non-zero spare bits and anything left after
  // the padding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

}  // namespace kestrune::base::base64
