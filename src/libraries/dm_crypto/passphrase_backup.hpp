#pragma once
// The keyring sealed under a key derived from the user's DM passphrase
// (version byte 1), written as lower-case hex: every server keeps one beside
// the published DM key, and a new device opens it with the passphrase.
//
//   bytes: 0x01 | salt (16) | nonce (24) | XChaCha20-Poly1305 ciphertext and tag
//   key:   Argon2id v1.3, 64 MiB, 3 passes, parallelism 1, 32 bytes, over the passphrase and the salt
//
// Each derivation costs about a second and 64 MiB: call these off the UI
// thread. The passphrase itself is never stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dm_crypto/keyring.hpp"

namespace kestrune::dm_crypto {

inline constexpr std::uint8_t kPassphraseBackupVersion = 1;
inline constexpr std::size_t kSaltBytes = 16;
// The version byte, the salt, the nonce and the tag of an empty plaintext.
inline constexpr std::size_t kMinPassphraseBackupBytes = 1 + kSaltBytes + 24 + 16;
// The fixed Argon2id cost: the blob stores only the salt.
inline constexpr unsigned long long kArgonPasses = 3;
inline constexpr std::size_t kArgonMemoryBytes = 65536u * 1024u;

// A fresh salt and nonce each time; none when the derivation or the cipher fails.
[[nodiscard]] std::optional<std::string> seal_with_passphrase(const Keyring& keyring,
                                                              std::string_view passphrase);

// None for text that is not hex, shorter than 57 bytes or of another version
// (all refused before any derivation), a tag that does not verify, or a
// plaintext that is not UTF-8 or not a keyring.
[[nodiscard]] std::optional<Keyring> open_with_passphrase(std::string_view backup,
                                                          std::string_view passphrase);

// Whether open_with_passphrase would derive a key for this text at all.
[[nodiscard]] bool looks_like_passphrase_backup(std::string_view backup);

}  // namespace kestrune::dm_crypto
