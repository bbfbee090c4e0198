/*
 * Runs both ends of the key agreement and the encryption that follows it. Taker::on_key and
 * Giver::on_reveal meet in session_for, which computes the X25519 secret and passes it to derive;
 * each side puts the giver's public key first, so both feed HKDF the same bytes. Session::seal and
 * Session::open then use the resulting key. The steps are const and recompute public keys from the
 * stored private key, so that key must stay unchanged from the first message to the last.
 */
#include "identity/link_handshake.hpp"

#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "base/hex.hpp"
#include "crypto/hkdf.hpp"
#include "crypto/secret_box.hpp"
#include "crypto/secret_text.hpp"
#include "identity/device_link.hpp"

namespace kestrune::identity::device_link {

namespace {

// Sent in the Hello and compared for equality in from_hello, so two devices with different values
// here cannot link.
constexpr std::uint32_t kVersion = 1;
constexpr std::string_view kLinkSalt = "pavrotel-wung-v1";
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The arrays go to libsodium as bare pointers, so their sizes are checked at compile time.
static_assert(std::tuple_size_v<Bytes32> == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(std::tuple_size_v<Bytes32> == crypto_scalarmult_BYTES);

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Bytes32 sha256(const Bytes32& bytes) {
  Bytes32 out{};
  crypto_hash_sha256(out.data(), bytes.data(), bytes.size());
  return out;
}

// X25519 of our private key and the peer's public key; none when the result
// is all zero (a low-order peer key).
std::optional<Bytes32> shared_secret(const Bytes32& secret, const Bytes32& peer) {
  Bytes32 shared{};
  const bool failed = crypto_scalarmult(shared.data(), secret.data(), peer.data()) != 0;
  if (failed || sodium_is_zero(shared.data(), shared.size())) {
    sodium_memzero(shared.data(), shared.size());
    return std::nullopt;
  }
  return shared;
}

// Writes the length as four big-endian bytes, then the piece: "ab" becomes 00 00 00 02 61 62.
// Without lengths, "ab" then "c" and "a" then "bc" would give the same transcript.
void append_piece(std::string& out, std::string_view piece) {
  const auto n = static_cast<std::uint32_t>(piece.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  out += piece;
}

std::string_view view(const Bytes32& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> span_of(std::string_view s) { return {bytes_of(s), s.size()}; }

// Keeps the last four decimal digits, padded with zeros: 123456 gives "3456" and 50042 gives
// "0042".
std::string four_digits(std::uint32_t n) { return fmt::format("{:04}", n % 10000); }

// The session of one side: its private key, the peer's public key, and the
// two public keys in the order both sides use (giver's first).
std::optional<Session> session_for(const Bytes32& secret, const Bytes32& peer, const Bytes32& giver_pk,
                                   const Bytes32& taker_pk, std::span<const std::uint8_t> link_secret,
                                   std::string_view link_id, std::string_view device) {
  auto shared = shared_secret(secret, peer);
  if (!shared) return std::nullopt;
  Session session = derive(*shared, link_secret, link_id, giver_pk, taker_pk, device);
  // The optional's array has no destructor that wipes it, so the shared secret is cleared by hand
  // once the session exists.
  sodium_memzero(shared->data(), shared->size());
  return session;
}

}  // namespace

Session::~Session() { sodium_memzero(key.data(), key.size()); }
Taker::~Taker() { sodium_memzero(secret.data(), secret.size()); }
Giver::~Giver() { sodium_memzero(secret.data(), secret.size()); }

Bytes32 public_key(const Bytes32& secret) {
  Bytes32 pk{};
  crypto_scalarmult_base(pk.data(), secret.data());
  return pk;
}

Session derive(const Bytes32& shared, std::span<const std::uint8_t> link_secret, std::string_view link_id,
               const Bytes32& giver_pk, const Bytes32& taker_pk, std::string_view device) {
  std::string input;
  // Reserving the full size keeps the appends from reallocating, which would leave an unwiped copy
  // of the shared secret in released memory.
  input.reserve(shared.size() + link_secret.size());
  input.append(view(shared));
  input.append(reinterpret_cast<const char*>(link_secret.data()), link_secret.size());

  std::string transcript;
  append_piece(transcript, link_id);
  append_piece(transcript, view(giver_pk));
  append_piece(transcript, view(taker_pk));
  append_piece(transcript, device);

  Bytes32 key{};
  // The "key:" and "code:" prefixes separate the two outputs. With equal info, HKDF's four code
  // bytes would be the first four bytes of the key.
  crypto::hkdf_sha256(span_of(input), kLinkSalt, span_of("key:" + transcript), key);
  std::array<std::uint8_t, 4> code{};
  crypto::hkdf_sha256(span_of(input), kLinkSalt, span_of("code:" + transcript), code);
  crypto::secret::wipe(input);
  // Read big-endian so that both devices get the same number whatever their byte order: 00 01 E2
  // 40 is 123456, shown as "3456".
  const std::uint32_t n = (std::uint32_t{code[0]} << 24) | (std::uint32_t{code[1]} << 16) |
                          (std::uint32_t{code[2]} << 8) | std::uint32_t{code[3]};
  Session session(four_digits(n), key);
  sodium_memzero(key.data(), key.size());
  return session;
}

std::optional<Bundle> Session::seal(std::string_view plaintext) const {
  std::array<std::uint8_t, kNonceBytes> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  // The ciphertext is the plaintext's length plus the tag, so even an empty plaintext yields
  // kTagBytes bytes.
  std::string ct(plaintext.size() + kTagBytes, '\0');
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(bytes_of(ct), &written, bytes_of(plaintext),
                                                 plaintext.size(), nullptr, 0, nullptr, nonce.data(),
                                                 key.data()) != 0)
    return std::nullopt;
  ct.resize(written);
  return Bundle{base::base64::encode(nonce), base::base64::encode(ct)};
}

std::optional<std::string> Session::open(std::string_view nonce_text, std::string_view ct_text) const {
  const auto nonce = base::base64::decode_strict(nonce_text);
  if (!nonce || nonce->size() != kNonceBytes) return std::nullopt;
  const auto ct = base::base64::decode_strict(ct_text);
  // Must come before the subtraction below, which would wrap to a huge size for a text shorter
  // than the tag. Exactly kTagBytes bytes is valid and opens to an empty plaintext.
  if (!ct || ct->size() < kTagBytes) return std::nullopt;
  std::string plaintext(ct->size() - kTagBytes, '\0');
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes_of(plaintext), &length, nullptr, bytes_of(*ct),
                                                 ct->size(), nullptr, 0, bytes_of(*nonce), key.data()) != 0)
    return std::nullopt;
  plaintext.resize(length);
  return plaintext;
}

Hello Taker::hello() const {
  const Bytes32 pk = public_key(secret);
  // Only the hash goes out now, which fixes this side's key before it has seen the giver's.
  return Hello{kVersion, device, base::hex::encode(sha256(pk))};
}

std::optional<std::pair<Session, Reveal>> Taker::on_key(std::string_view pk,
                                                        std::span<const std::uint8_t> link_secret,
                                                        std::string_view link_id) const {
  const auto giver_pk = base::hex::decode32(pk);
  if (!giver_pk) return std::nullopt;
  const Bytes32 own = public_key(secret);
  // The giver's key is passed twice, as the peer for X25519 and as the first key of the
  // transcript.
  auto session = session_for(secret, *giver_pk, *giver_pk, own, link_secret, link_id, device);
  if (!session) return std::nullopt;
  return std::pair{std::move(*session), Reveal{base::hex::encode(own)}};
}

std::optional<Giver> Giver::from_hello(const Msg& msg) {
  const auto* hello = std::get_if<Hello>(&msg);
  if (!hello || hello->v != kVersion) return std::nullopt;
  const auto commit = base::hex::decode32(hello->commit);
  if (!commit) return std::nullopt;
  std::optional<Giver> giver(std::in_place);
  randombytes_buf(giver->secret.data(), giver->secret.size());
  // The taker derives from its name exactly as sent, so the codes agree only if wire_device leaves
  // that name unchanged.
  giver->device = wire_device(hello->device);
  giver->commit = *commit;
  return giver;
}

Key Giver::key() const { return Key{base::hex::encode(public_key(secret))}; }

std::optional<Session> Giver::on_reveal(std::string_view pk, std::span<const std::uint8_t> link_secret,
                                        std::string_view link_id) const {
  const auto taker_pk = base::hex::decode32(pk);
  if (!taker_pk) return std::nullopt;
  const Bytes32 digest = sha256(*taker_pk);
  // Compared before the key is used, so a key other than the one committed to in the Hello never
  // produces a session or a code.
  if (sodium_memcmp(digest.data(), commit.data(), commit.size()) != 0) return std::nullopt;
  return session_for(secret, *taker_pk, public_key(secret), *taker_pk, link_secret, link_id, device);
}

std::vector<std::string> choices(std::string_view code) {
  std::vector<std::string> list{std::string(code)};
  // A draw equal to a code already listed is dropped and drawn again, so for "0042" the other two
  // differ from it and from each other.
  while (list.size() < 3) {
    std::string other = four_digits(randombytes_random());
    if (std::ranges::find(list, other) == list.end()) list.push_back(std::move(other));
  }
  // Index 0 swaps the real code with itself and leaves it first; 1 or 2 moves it there.
  std::swap(list[0], list[randombytes_random() % 3]);
  return list;
}

// on_key and on_reveal use the id as given, so callers apply this first.
std::string context_link_id(std::string_view link_id) { return base::ascii::lower(link_id); }

}  // namespace kestrune::identity::device_link
