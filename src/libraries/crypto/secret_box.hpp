#pragma once
// Values sealed under a 32-byte symmetric key: a version byte that tells the
// kinds of value apart, a fresh 24-byte nonce, then the XChaCha20-Poly1305
// ciphertext with its tag, with no associated data. The sealed vault and the
// DM key backups share this layout; only the version byte and the text
// encoding around it differ.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::crypto::secret_box {

using Key = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
// The version byte, the nonce and the tag of an empty plaintext.
inline constexpr std::size_t kMinSealedBytes = 1 + kNonceBytes + kTagBytes;

// The sealed bytes of `plaintext`; none only when the cipher fails.
[[nodiscard]] std::optional<std::string> seal(std::uint8_t version, std::string_view plaintext,
                                              const Key& key);

// The plaintext, or none when the bytes are too short, carry another version
// byte, or do not authenticate under the key.
[[nodiscard]] std::optional<std::string> open(std::uint8_t version, std::string_view sealed, const Key& key);

}  // namespace kestrune::crypto::secret_box
