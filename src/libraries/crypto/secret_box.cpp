/*
 * Seals and opens byte strings with libsodium's XChaCha20-Poly1305. Both functions work at fixed
 * offsets: the version at 0, the nonce from 1, the ciphertext and tag from 25. Failure is an empty
 * optional, and the key is only read, so wiping it stays with the caller.
 */
#include "crypto/secret_box.hpp"

#include <sodium.h>

namespace kestrune::crypto::secret_box {

namespace {

// The header writes these sizes as plain numbers; the build stops here if they differ from
// libsodium's.
static_assert(kNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(std::tuple_size_v<Key> == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

constexpr std::size_t kHeaderBytes = 1 + kNonceBytes;

unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<std::string> seal(std::uint8_t version, std::string_view plaintext, const Key& key) {
  // Allocated at its final size, so the cipher writes in place: 5 bytes of plaintext give 41 + 5 =
  // 46, of which 21 are ciphertext and tag.
  std::string sealed(kMinSealedBytes + plaintext.size(), '\0');
  sealed[0] = static_cast<char>(version);
  // Points into sealed, so the string must not grow or move until the encryption is done.
  unsigned char* nonce = bytes_of(sealed) + 1;
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(bytes_of(sealed) + kHeaderBytes, &written,
                                                 bytes_of(plaintext), plaintext.size(), nullptr, 0, nullptr,
                                                 nonce, key.data()) != 0)
    return std::nullopt;
  sealed.resize(kHeaderBytes + written);
  return sealed;
}

std::optional<std::string> open(std::uint8_t version, std::string_view sealed, const Key& key) {
  // The version byte is checked before any decryption, so one kind of value
  // is never taken for another.
  if (sealed.size() < kMinSealedBytes || static_cast<std::uint8_t>(sealed[0]) != version) return std::nullopt;
  const std::string_view ciphertext = sealed.substr(kHeaderBytes);
  // Cannot wrap below zero: the length check leaves at least 41 - 25 = 16 bytes here, which is the
  // tag of an empty plaintext.
  std::string plaintext(ciphertext.size() - kTagBytes, '\0');
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes_of(plaintext), &length, nullptr, bytes_of(ciphertext),
                                                 ciphertext.size(), nullptr, 0, bytes_of(sealed) + 1,
                                                 key.data()) != 0)
    return std::nullopt;
  plaintext.resize(length);
  return plaintext;
}

}  // namespace kestrune::crypto::secret_box
