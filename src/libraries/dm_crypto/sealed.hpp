#pragma once
// Sealing one DM payload (a message, an edit or a reaction set) from this
// device's current key to a peer's public key, and opening one addressed to
// or sent from any key of the keyring.
//
//   auto sealed = dm_crypto::seal(keyring, peer_key_text, payload);   // none: bad peer key
//   auto plain = dm_crypto::open(keyring, s.sender_key, s.recipient_key, s.nonce, s.ciphertext);
//
// The symmetric key is HKDF-SHA256 over the X25519 shared secret, with the
// DM label and both key texts (ordered) as info; the associated data binds
// the same texts again, so no key text of an envelope can be changed, not
// even its letter case. Every refusal is an absent result. Pure functions:
// any thread, no state, derived keys wiped after each call.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dm_crypto/keyring.hpp"

namespace kestrune::dm_crypto {

// Binds keys and ciphertexts to this scheme and its version: the prefix of the
// key-derivation info and of the associated data, the same for every client.
inline constexpr std::string_view kDmLabel = "kestrune-dm-v1";
static_assert(kDmLabel.size() == 14);

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

// One sealed payload as it travels: lower-case hex texts, except the
// recipient key, which stays exactly as the sealer was given it.
struct Sealed {
  std::string sender_key;
  std::string recipient_key;
  std::string nonce;
  std::string ciphertext;  // ciphertext followed by its tag
  bool operator==(const Sealed&) const = default;
};

// The XChaCha20-Poly1305 cipher of one pair of keys; its key is wiped when it goes.
class ConversationCipher {
 public:
  explicit ConversationCipher(const std::array<std::uint8_t, 32>& key) : key_(key) {}
  ConversationCipher(const ConversationCipher&) = delete;
  ConversationCipher& operator=(const ConversationCipher&) = delete;
  // The moved-from cipher keeps no copy of the key.
  ConversationCipher(ConversationCipher&& other) noexcept;
  ConversationCipher& operator=(ConversationCipher&&) = delete;
  ~ConversationCipher();

  [[nodiscard]] std::optional<std::string> encrypt(std::string_view plaintext, const std::uint8_t* nonce,
                                                   std::string_view associated) const;
  // None when the tag does not verify.
  [[nodiscard]] std::optional<std::string> decrypt(std::string_view ciphertext, const std::uint8_t* nonce,
                                                   std::string_view associated) const;

 private:
  std::array<std::uint8_t, 32> key_;
};

// The cipher both parties derive from their own side: the two key texts are
// ordered bytewise before they enter the info. None when the peer key is a
// low-order point (the shared secret would be all zeros).
[[nodiscard]] std::optional<ConversationCipher> conversation_cipher(const Secret& own,
                                                                    const std::array<std::uint8_t, 32>& peer,
                                                                    std::string_view key_a,
                                                                    std::string_view key_b);

// Seals with entry 0 of the keyring. None when the recipient text is not
// 32 bytes of hex or the cipher fails.
[[nodiscard]] std::optional<Sealed> seal(const Keyring& keyring, std::string_view recipient_key,
                                         std::string_view plaintext);

// Opens with the first own key the sender text names, else the first the
// recipient text names (texts compared exactly, lower-case hex). None when
// neither names an own key, a text does not decode to its length, or the tag
// does not verify.
[[nodiscard]] std::optional<std::string> open(const Keyring& keyring, std::string_view sender_key,
                                              std::string_view recipient_key, std::string_view nonce,
                                              std::string_view ciphertext);

}  // namespace kestrune::dm_crypto
