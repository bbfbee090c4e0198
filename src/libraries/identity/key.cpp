/*
 * Makes Ed25519 keys from 32-byte seeds, signs login and link statements, and shortens key text
 * for display. The seed is the only secret a Key keeps: generate() passes a random one to
 * from_seed(), which stores it beside the public key. sign() expands the stored seed again into
 * libsodium's longer secret key, which lives for that one call.
 */
#include "identity/key.hpp"

#include <sodium.h>

#include "base/hex.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::identity {

namespace {

constexpr std::string_view kStatementLabel = "jibmarlo-feth-v1";

constexpr std::string_view purpose_word(Purpose purpose) {
  return purpose == Purpose::Login ? "login" : "link";
}

// libsodium's secret key: the seed followed by the public key. The SHA-512
// expansion of the seed lives only inside crypto_sign_*, which wipes it.
struct SigningSecret {
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> bytes{};
  SigningSecret() = default;
  SigningSecret(const SigningSecret&) = delete;
  SigningSecret& operator=(const SigningSecret&) = delete;
  ~SigningSecret() { sodium_memzero(bytes.data(), bytes.size()); }
};

// libsodium gets bare pointers without sizes, so a mismatch here would make it read or write past
// the arrays.
static_assert(crypto_sign_SEEDBYTES == std::tuple_size_v<Key::Bytes>);
static_assert(crypto_sign_PUBLICKEYBYTES == std::tuple_size_v<Key::Bytes>);

}  // namespace

Key Key::generate() {
  Bytes seed{};
  randombytes_buf(seed.data(), seed.size());
  Key key = from_seed(seed);
  // The Key holds its own copy of the seed, and its destructor does not reach this one.
  sodium_memzero(seed.data(), seed.size());
  return key;
}

Key Key::from_seed(const Bytes& seed) {
  Key key;
  key.seed_ = seed;
  SigningSecret secret;
  crypto_sign_seed_keypair(key.public_key_.data(), secret.bytes.data(), key.seed_.data());
  return key;
}

std::string Key::public_key_hex() const { return base::hex::encode(public_key_); }

std::string Key::seed_hex() const { return base::hex::encode(seed_); }

std::string Key::sign(Purpose purpose, std::string_view server_id, std::string_view fingerprint,
                      std::string_view challenge) const {
  std::string statement;
  // Each of these five lines ends in a line feed, while the public key added last has none; a
  // verifier must rebuild exactly these bytes.
  for (std::string_view line : {kStatementLabel, purpose_word(purpose), server_id, fingerprint, challenge}) {
    statement += line;
    statement += '\n';
  }
  statement += public_key_hex();

  SigningSecret secret;
  std::array<std::uint8_t, 32> public_key{};
  // Run only for the secret key: the public half written here equals public_key_ and is dropped.
  crypto_sign_seed_keypair(public_key.data(), secret.bytes.data(), seed_.data());
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(statement.data()),
                       statement.size(), secret.bytes.data());
  return base::hex::encode(signature);
}

Key::~Key() { sodium_memzero(seed_.data(), seed_.size()); }

std::string short_fingerprint(std::string_view text) {
  constexpr std::size_t kShown = 16;
  constexpr std::size_t kGroup = 4;
  // Cut only where a character begins; a cut through one keeps the text whole.
  if (text.size() > kShown && !base::unicode::is_continuation_byte(text[kShown]))
    text = text.substr(0, kShown);

  std::string shown;
  // Counts bytes: 64 hex digits are cut to 16 and shown as four groups, while a 10-byte text stays
  // whole as groups of 4, 4 and 2.
  for (std::size_t start = 0; start < text.size(); start += kGroup) {
    if (start > 0) shown += "\u00B7";
    shown += base::unicode::replace_invalid(text.substr(start, kGroup));
  }
  return shown;
}

}  // namespace kestrune::identity
