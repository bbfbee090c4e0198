/*
 * Converts between raw bytes and hex text, using libsodium for strict decoding.
 */
#include "dm_crypto/hex_bytes.hpp"

#include <sodium.h>

#include <span>

#include "base/hex.hpp"

namespace kestrune::dm_crypto::detail {

std::optional<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes(text.size() / 2, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin can return 0 after stopping early: "zz" yields zero
  // bytes. The length and end checks reject such partial results.
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                     nullptr, &length, &end) != 0 ||
      length != bytes.size() || end != text.data() + text.size())
    return std::nullopt;
  return bytes;
}

std::string encode_hex(std::string_view bytes) {
  return base::hex::encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kestrune::dm_crypto::detail
