#pragma once
// HKDF-SHA256 (RFC 5869) from OpenSSL 3: extract with a salt, then expand with
// an info text. The recovery code's keys, the device link's session and the
// DM conversation keys come from it.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrune::crypto {

using Bytes32 = std::array<std::uint8_t, 32>;

// Fills `out` with HKDF-Expand(HKDF-Extract(salt, input), info). An empty salt
// is the standard's default (32 zero bytes). Throws only when OpenSSL offers
// no HKDF, which the program cannot run without.
void hkdf_sha256(std::span<const std::uint8_t> input, std::string_view salt,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

// The same, for text input and info, to 32 bytes.
[[nodiscard]] Bytes32 hkdf_sha256(std::string_view input, std::string_view salt, std::string_view info);

}  // namespace kestrune::crypto
