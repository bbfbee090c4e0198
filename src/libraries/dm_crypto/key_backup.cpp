/*
 * Turns a keyring into a backup text by sealing its JSON and hex-encoding the result; the JSON is
 * wiped before the seal is checked, so a failure clears it too.
 */
#include "dm_crypto/key_backup.hpp"

#include "base/hex.hpp"
#include "crypto/secret_text.hpp"

namespace kestrune::dm_crypto {

std::optional<std::string> wrap_with_key(const Keyring& keyring, const crypto::secret_box::Key& key) {
  std::string plaintext = keyring.to_json();
  std::optional<std::string> sealed = crypto::secret_box::seal(kKeyBackupVersion, plaintext, key);
  crypto::secret::wipe(plaintext);
  if (!sealed) return std::nullopt;
  return base::hex::encode(std::span(reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size()));
}

}  // namespace kestrune::dm_crypto
