#pragma once
// HKDF-SHA256 (RFC 5869): extract with a salt, then expand with an info text.
// The recovery code's keys and the device link's session come from it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrune::identity {

// Fills `out` with HKDF-Expand(HKDF-Extract(salt, input), info). Throws only
// when the library has no HKDF, which no supported OpenSSL lacks.
void hkdf_sha256(std::span<const std::uint8_t> input, std::string_view salt, std::span<const std::uint8_t> info,
                 std::span<std::uint8_t> out);

}  // namespace kestrune::identity
