/*
 * Encrypts and decrypts DM payloads between two X25519 key pairs. Sealing and opening both find
 * their own secret in the keyring, decode the peer's key text and let conversation_cipher derive
 * the symmetric key; the resulting cipher then handles the payload bytes. The key texts enter
 * twice, sorted for the key derivation and in sender-recipient order for the associated data, so
 * callers must pass them exactly as they stand in the envelope.
 */
#include "dm_crypto/sealed.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/hex.hpp"
#include "crypto/hkdf.hpp"
#include "crypto/secret_text.hpp"

namespace kestrune::dm_crypto {

namespace {

static_assert(kNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The label, "|", the sender text, "|", the recipient text.
std::string associated_data(std::string_view sender_key, std::string_view recipient_key) {
  // Unlike the key derivation, this keeps the direction: swapping sender and recipient gives the
  // same key but other associated data, so the tag fails.
  std::string ad;
  ad.reserve(kDmLabel.size() + 2 + sender_key.size() + recipient_key.size());
  ad.append(kDmLabel).append("|").append(sender_key).append("|").append(recipient_key);
  return ad;
}

}  // namespace

// Initialising an array member copies its bytes, so the source has to be cleared explicitly. A
// moved-from cipher holds a zero key and must not be used again.
ConversationCipher::ConversationCipher(ConversationCipher&& other) noexcept : key_(other.key_) {
  sodium_memzero(other.key_.data(), other.key_.size());
}

ConversationCipher::~ConversationCipher() { sodium_memzero(key_.data(), key_.size()); }

// The nonce is a bare pointer to kNonceBytes readable bytes and must not repeat under one key;
// seal draws a random one per call.
std::optional<std::string> ConversationCipher::encrypt(std::string_view plaintext, const std::uint8_t* nonce,
                                                       std::string_view associated) const {
  std::string out(plaintext.size() + kTagBytes, '\0');
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data()), &written,
                                                 bytes_of(plaintext), plaintext.size(), bytes_of(associated),
                                                 associated.size(), nullptr, nonce, key_.data()) != 0)
    return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> ConversationCipher::decrypt(std::string_view ciphertext, const std::uint8_t* nonce,
                                                       std::string_view associated) const {
  // Keeps the subtraction below from wrapping. Exactly 16 bytes is allowed: the tag of an empty
  // plaintext.
  if (ciphertext.size() < kTagBytes) return std::nullopt;
  std::string out(ciphertext.size() - kTagBytes, '\0');
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(out.data()), &length, nullptr, bytes_of(ciphertext),
          ciphertext.size(), bytes_of(associated), associated.size(), nonce, key_.data()) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// Both ends reach the same key because X25519 gives the same product from (own secret, peer
// public) on either side, and the sorted texts make the info equal too.
std::optional<ConversationCipher> conversation_cipher(const Secret& own,
                                                      const std::array<std::uint8_t, 32>& peer,
                                                      std::string_view key_a, std::string_view key_b) {
  std::array<std::uint8_t, 32> shared{};
  // libsodium refuses a peer key whose product is all zeros.
  if (crypto_scalarmult(shared.data(), own.data(), peer.data()) != 0) {
    sodium_memzero(shared.data(), shared.size());
    return std::nullopt;
  }
  // Lexicographic order: a shorter text that is a prefix of the other is the smaller.
  if (key_b < key_a) std::swap(key_a, key_b);
  std::string info;
  info.reserve(kDmLabel.size() + key_a.size() + key_b.size());
  info.append(kDmLabel).append(key_a).append(key_b);
  auto key = crypto::hkdf_sha256(
      std::string_view(reinterpret_cast<const char*>(shared.data()), shared.size()), {}, info);
  sodium_memzero(shared.data(), shared.size());
  // The cipher takes its own copy of the key, so the local one can be wiped before returning.
  std::optional<ConversationCipher> cipher(std::in_place, key);
  sodium_memzero(key.data(), key.size());
  return cipher;
}

std::optional<Sealed> seal(const Keyring& keyring, std::string_view recipient_key,
                           std::string_view plaintext) {
  auto peer = base::hex::decode32(recipient_key);
  if (!peer) return std::nullopt;
  // Never an empty list, since a Keyring always has an entry. A reference avoids another copy of
  // the secret to wipe.
  const Secret& own = keyring.secrets().front();
  std::string sender_key = base::hex::encode(public_key_of(own));
  // The recipient text goes in as given, not re-encoded: an upper-case spelling decodes to the
  // same point but yields another key, so it travels unchanged in Sealed.
  auto cipher = conversation_cipher(own, *peer, sender_key, recipient_key);
  if (!cipher) return std::nullopt;
  std::array<std::uint8_t, kNonceBytes> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  auto ciphertext = cipher->encrypt(plaintext, nonce.data(), associated_data(sender_key, recipient_key));
  if (!ciphertext) return std::nullopt;
  return Sealed{std::move(sender_key), std::string(recipient_key), base::hex::encode(nonce),
                base::hex::encode(*ciphertext)};
}

std::optional<std::string> open(const Keyring& keyring, std::string_view sender_key,
                                std::string_view recipient_key, std::string_view nonce,
                                std::string_view ciphertext) {
  // One public key per entry, derived once for both comparisons.
  const std::vector<std::string> own_keys = keyring.public_keys();
  // Points into the keyring, which must outlive this call; no secret is copied.
  const Secret* own = nullptr;
  std::string_view peer_text;
  // Checking the sender first lets a device read its own sent messages, with the recipient as
  // peer. When both texts name own keys, this branch wins and either choice gives the same shared
  // secret.
  if (auto at = std::ranges::find(own_keys, sender_key); at != own_keys.end()) {
    // public_keys keeps the keyring's order, so a position there is also the position of the
    // secret.
    own = &keyring.secrets()[static_cast<std::size_t>(at - own_keys.begin())];
    peer_text = recipient_key;
  } else if (auto to = std::ranges::find(own_keys, recipient_key); to != own_keys.end()) {
    own = &keyring.secrets()[static_cast<std::size_t>(to - own_keys.begin())];
    peer_text = sender_key;
  } else {
    return std::nullopt;
  }
  auto peer = base::hex::decode32(peer_text);
  if (!peer) return std::nullopt;
  auto cipher = conversation_cipher(*own, *peer, sender_key, recipient_key);
  if (!cipher) return std::nullopt;
  auto nonce_bytes = base::hex::decode(nonce);
  // decode accepts other lengths, and decrypt reads 24 bytes through a bare pointer, so the size
  // has to be settled here.
  if (!nonce_bytes || nonce_bytes->size() != kNonceBytes) return std::nullopt;
  auto sealed = base::hex::decode(ciphertext);
  if (!sealed) return std::nullopt;
  return cipher->decrypt(*sealed, bytes_of(*nonce_bytes), associated_data(sender_key, recipient_key));
}

}  // namespace kestrune::dm_crypto
