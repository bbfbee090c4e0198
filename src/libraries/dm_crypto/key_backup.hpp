#pragma once
// The DM keyring sealed under a 32-byte key (version byte 2), written as
// lower-case hex: the backup a server keeps beside the published DM key,
// which other devices of the same identity can open.

#include <optional>
#include <string>

#include "crypto/secret_box.hpp"
#include "dm_crypto/keyring.hpp"

namespace kestrune::dm_crypto {

inline constexpr std::uint8_t kKeyBackupVersion = 2;

// None only when the cipher fails.
[[nodiscard]] std::optional<std::string> wrap_with_key(const Keyring& keyring,
                                                       const crypto::secret_box::Key& key);

}  // namespace kestrune::dm_crypto
