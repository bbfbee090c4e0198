/*
 * Holds the X25519 secrets and converts them to and from their JSON text. Public keys are not
 * stored but computed from the secrets whenever they are listed, matched or merged. Temporary
 * secrets, raw or hex, are wiped once copied onward, while the text from to_json is left for the
 * caller to wipe.
 */
#include "dm_crypto/keyring.hpp"

#include <sodium.h>

#include "base/hex.hpp"
#include "crypto/secret_text.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace kestrune::dm_crypto {

std::array<std::uint8_t, 32> public_key_of(const Secret& secret) {
  std::array<std::uint8_t, 32> public_key{};
  // Clamps a copy of the scalar internally; the stored bytes stay as drawn.
  crypto_scalarmult_base(public_key.data(), secret.data());
  return public_key;
}

Keyring Keyring::generate() {
  Secret secret{};
  randombytes_buf(secret.data(), secret.size());
  Keyring keyring(Secrets{secret});
  sodium_memzero(secret.data(), secret.size());
  return keyring;
}

std::optional<Keyring> Keyring::from_json(std::string_view text) {
  auto file = json::from_str<KeyringFile>(text);
  if (!file) return std::nullopt;
  Secrets secrets;
  // An upper bound, since entries that do not decode are skipped.
  secrets.reserve(file->keys.size());
  for (std::string& key : file->keys) {
    if (auto secret = base::hex::decode32(key)) {
      secrets.push_back(*secret);
      sodium_memzero(secret->data(), secret->size());
    }
    // Wiped whether or not it decoded, as a malformed entry may still hold most of a key.
    crypto::secret::wipe(key);
  }
  // Keeps the rule that entry 0 exists, which seal relies on when it takes the front secret.
  if (secrets.empty()) return std::nullopt;
  return Keyring(std::move(secrets));
}

std::string Keyring::to_json() const {
  KeyringFile file;
  for (const Secret& secret : secrets_) file.keys.push_back(base::hex::encode(secret));
  std::string text = json::to_string(file);
  for (std::string& key : file.keys) crypto::secret::wipe(key);
  return text;
}

std::vector<std::string> Keyring::public_keys() const {
  std::vector<std::string> keys;
  keys.reserve(secrets_.size());
  for (const Secret& secret : secrets_) keys.push_back(base::hex::encode(public_key_of(secret)));
  return keys;
}

bool Keyring::owns(std::string_view public_key) const {
  for (const Secret& secret : secrets_)
    if (base::hex::encode(public_key_of(secret)) == public_key) return true;
  return false;
}

// Entries are compared by public key, so two secrets that differ only in the bits clamping
// overwrites count as one.
void Keyring::merge(const Keyring& other) {
  std::vector<std::array<std::uint8_t, 32>> present;
  for (const Secret& secret : secrets_) present.push_back(public_key_of(secret));
  secrets_.reserve(secrets_.size() + other.secrets_.size());
  for (const Secret& secret : other.secrets_) {
    const auto candidate = public_key_of(secret);
    bool known = false;
    // No early exit: the candidate is compared with each present key.
    for (const auto& key : present) known |= sodium_memcmp(key.data(), candidate.data(), key.size()) == 0;
    if (known) continue;
    secrets_.push_back(secret);
    // Recorded so that a repeat inside other is added once: [A] merged with [B, A, B] gives [A,
    // B].
    present.push_back(candidate);
  }
}

}  // namespace kestrune::dm_crypto
