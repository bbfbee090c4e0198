#pragma once
// This device's DM keys: an ordered list of X25519 secrets. Entry 0 is the
// current key (it seals what the user sends, its public key is published);
// later entries are older keys kept so that messages sent to them still open.
// A keyring is never empty. Its JSON text form, the keyring file
// {"keys":["<64 hex>",...]}, is what "dms.json", the vault and the backups hold.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret_text.hpp"
#include "json/record.hpp"

namespace kestrune::dm_crypto {

using Secret = std::array<std::uint8_t, 32>;
// Every block this storage frees is wiped first, the old one of a growth included.
using Secrets = std::vector<Secret, crypto::secret::WipingAllocator<Secret>>;

// The JSON form of a keyring: the secrets as 64 lower-case hex digits each.
struct KeyringFile {
  std::vector<std::string> keys;
};

constexpr auto describe(json::Type<KeyringFile>) {
  return json::record<KeyringFile>("KeyringFile", json::required("keys", &KeyringFile::keys));
}

class Keyring {
 public:
  // One fresh entry from the operating system's random generator.
  [[nodiscard]] static Keyring generate();

  // Reads the keyring file text. Fails (none) on a syntax error, a missing or
  // repeated "keys", an element that is not a text or trailing non-blank text;
  // entries that are not exactly 32 bytes of hex (either case) are skipped,
  // and none is left when no entry remains. Other keys are skipped.
  [[nodiscard]] static std::optional<Keyring> from_json(std::string_view text);

  // The compact keyring file text, secrets in lower-case hex, in order.
  [[nodiscard]] std::string to_json() const;

  // Lower-case hex X25519 public keys, in keyring order.
  [[nodiscard]] std::vector<std::string> public_keys() const;

  // True when an entry's lower-case public-key hex equals `public_key` byte for byte.
  [[nodiscard]] bool owns(std::string_view public_key) const;

  // Appends the entries of `other` whose public key is not here yet, in their
  // order; existing entries keep their place.
  void merge(const Keyring& other);

  [[nodiscard]] const Secrets& secrets() const { return secrets_; }

  bool operator==(const Keyring&) const = default;

 private:
  explicit Keyring(Secrets secrets) : secrets_(std::move(secrets)) {}
  Secrets secrets_;
};

// The X25519 public key of a secret (clamped when used, as RFC 7748 says).
[[nodiscard]] std::array<std::uint8_t, 32> public_key_of(const Secret& secret);

}  // namespace kestrune::dm_crypto
