/*
 * Seals a keyring under a key stretched from a passphrase, and opens it again. It reuses the
 * secret_box layout and splices the salt in behind the version byte, so opening has to take the
 * salt out before secret_box can read the rest. The derived key lives in a scoped object that
 * wipes itself on each return path.
 */
#include "dm_crypto/passphrase_backup.hpp"

#include <sodium.h>

#include <array>

#include "base/hex.hpp"
#include "base/unicode_text.hpp"
#include "crypto/secret_box.hpp"
#include "crypto/secret_text.hpp"

namespace kestrune::dm_crypto {

namespace {

static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);

// The backup key, wiped when it goes.
struct DerivedKey {
  crypto::secret_box::Key bytes{};
  // False when libsodium could not derive the key, for instance for lack of memory; bytes must not
  // be used then.
  bool ok = false;
  DerivedKey(std::string_view passphrase, const unsigned char* salt) {
    ok = crypto_pwhash(bytes.data(), bytes.size(), passphrase.data(), passphrase.size(), salt, kArgonPasses,
                       kArgonMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) == 0;
  }
  // With no copies, the destructor has a single set of key bytes to wipe.
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;
  ~DerivedKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

// Looks only at hex, length and version, so it costs no derivation; true does not mean that the
// passphrase fits or the tag verifies.
bool looks_like_passphrase_backup(std::string_view backup) {
  auto bytes = base::hex::decode(backup);
  return bytes && bytes->size() >= kMinPassphraseBackupBytes &&
         static_cast<std::uint8_t>((*bytes)[0]) == kPassphraseBackupVersion;
}

std::optional<std::string> seal_with_passphrase(const Keyring& keyring, std::string_view passphrase) {
  std::array<unsigned char, kSaltBytes> salt{};
  randombytes_buf(salt.data(), salt.size());
  const DerivedKey key(passphrase, salt.data());
  if (!key.ok) return std::nullopt;
  std::string plaintext = keyring.to_json();
  // secret_box writes version | nonce | ciphertext; the salt goes after the version byte.
  auto sealed = crypto::secret_box::seal(kPassphraseBackupVersion, plaintext, key.bytes);
  crypto::secret::wipe(plaintext);
  if (!sealed) return std::nullopt;
  // The 41 + n sealed bytes become 57 + n, with the salt at offsets 1 to 16 and the nonce from 17.
  sealed->insert(1, reinterpret_cast<const char*>(salt.data()), salt.size());
  return base::hex::encode(*sealed);
}

std::optional<Keyring> open_with_passphrase(std::string_view backup, std::string_view passphrase) {
  auto bytes = base::hex::decode(backup);
  if (!bytes || bytes->size() < kMinPassphraseBackupBytes ||
      static_cast<std::uint8_t>((*bytes)[0]) != kPassphraseBackupVersion)
    return std::nullopt;
  // Must run before the erase below, which removes the salt this reads.
  const DerivedKey key(passphrase, reinterpret_cast<const unsigned char*>(bytes->data()) + 1);
  if (!key.ok) return std::nullopt;
  bytes->erase(1, kSaltBytes);
  auto plaintext = crypto::secret_box::open(kPassphraseBackupVersion, *bytes, key.bytes);
  if (!plaintext) return std::nullopt;
  std::optional<Keyring> keyring;
  // Other text leaves keyring empty and still falls through to the wipe.
  if (base::unicode::is_utf8(*plaintext)) keyring = Keyring::from_json(*plaintext);
  crypto::secret::wipe(*plaintext);
  return keyring;
}

}  // namespace kestrune::dm_crypto
