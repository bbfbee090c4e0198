#pragma once
// The identity's Ed25519 key pair, and the one statement it ever signs: a
// login to a server, or the link of an existing server account to the
// identity. Also the recovery signing key. A plain value; every copy wipes
// its secret seed when released.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::identity {

enum class Purpose : std::uint8_t { Login, Link };  // written "login" and "link"

class Key {
 public:
  using Bytes = std::array<std::uint8_t, 32>;

  // A fresh seed from the operating system's random generator.
  [[nodiscard]] static Key generate();
  [[nodiscard]] static Key from_seed(const Bytes& seed);

  [[nodiscard]] const Bytes& public_key() const { return public_key_; }
  [[nodiscard]] const Bytes& seed() const { return seed_; }
  // The public key as 64 lower-case hex digits: what servers know the identity by.
  [[nodiscard]] std::string public_key_hex() const;
  // The seed as 64 lower-case hex digits: the vault's account key text.
  [[nodiscard]] std::string seed_hex() const;

  // The 128 lower-case hex digits of the Ed25519 signature over the six
  // lines label, purpose, server id, fingerprint, challenge and public key.
  [[nodiscard]] std::string sign(Purpose purpose, std::string_view server_id, std::string_view fingerprint,
                                 std::string_view challenge) const;

  Key(const Key&) = default;
  Key(Key&&) noexcept = default;
  Key& operator=(const Key&) = default;
  Key& operator=(Key&&) noexcept = default;
  ~Key();

  bool operator==(const Key&) const = default;

 private:
  Key() = default;
  Bytes seed_{};
  Bytes public_key_{};
};

// How an identity public key is shown to people: its first 16 bytes in
// groups of four joined by "·".
[[nodiscard]] std::string short_fingerprint(std::string_view text);

}  // namespace kestrune::identity
