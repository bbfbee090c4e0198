#pragma once
// HKDF-SHA256 (RFC 5869) from OpenSSL 3: extract, then expand to 32 bytes.

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrune::crypto {

using Bytes32 = std::array<std::uint8_t, 32>;

// An empty salt is the standard's default (32 zero bytes). Throws only when
// OpenSSL offers no HKDF, which the program cannot run without.
[[nodiscard]] Bytes32 hkdf_sha256(std::string_view input, std::string_view salt, std::string_view info);

}  // namespace kestrune::crypto
