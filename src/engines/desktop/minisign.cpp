/*
 * Reads minisign public keys and signature files, and verifies a signature over data that arrives
 * in pieces. The decoders turn text into fixed-size records, and Verifier::start() turns away a
 * pair that doesn't belong together. update() then hashes each piece in order, and finish() checks
 * the signatures. Nothing is proven about the data before finish() succeeds, and it is called
 * once, after the last update().
 */
#include "desktop/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "base/base64.hpp"
#include "crypto/init.hpp"

namespace kestrune::desktop::minisign {

namespace {

constexpr std::array<std::uint8_t, 2> kLegacy{'E', 'd'};
constexpr std::array<std::uint8_t, 2> kPrehashed{'E', 'D'};
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

// The exact size is enforced here, which lets the callers cut fields at fixed offsets without
// further checks.
std::optional<std::string> decode(std::string_view text, std::size_t size) {
  auto bytes = base::base64::decode_strict(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// Reads N bytes whatever the length of `bytes`, so the caller must pass at least that many.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

// The lines of the text, each without its line feed and a carriage return before it.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // Covers a last line without a line feed. Text that ends in one gives no extra empty line:
    // "a\nb\n" becomes "a" and "b".
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view text) {
  // 42 bytes: 2 of algorithm, 8 of key id and 32 of Ed25519 key. The text is the base64 line
  // alone, without a comment line.
  auto bytes = decode(text, 42);
  if (!bytes) return fail("invalid public key");
  // The key carries "Ed" even though start() demands "ED" of the signature: only signatures
  // distinguish the prehashed form.
  if (!std::equal(kLegacy.begin(), kLegacy.end(), bytes->begin()))
    return fail("unsupported public key algorithm");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<Signature> decode_signature(std::string_view text) {
  const auto l = lines(text);
  if (l.size() < 4) return fail("incomplete signature file");
  if (!l[0].starts_with(kUntrustedPrefix)) return fail("the first line is not an untrusted comment");
  // 74 bytes: 2 of algorithm, 8 of key id and 64 of signature.
  auto sig = decode(l[1], 74);
  if (!sig) return fail("invalid signature line");
  if (!l[2].starts_with(kTrustedPrefix)) return fail("the third line is not a trusted comment");
  auto global = decode(l[3], 64);
  if (!global) return fail("invalid global signature line");
  // Empty lines at the end are tolerated; a fifth or later line with content is refused.
  for (std::size_t i = 4; i < l.size(); ++i)
    if (!l[i].empty()) return fail("trailing data after the signature");
  Signature out;
  const std::string_view bytes(*sig);
  copy_into(out.algorithm, bytes.substr(0, 2));
  copy_into(out.key_id, bytes.substr(2, 8));
  copy_into(out.signature, bytes.substr(10, 64));
  // Kept without its prefix, because finish() verifies the signed bytes, and those leave the
  // prefix out.
  out.trusted_comment = std::string(l[2].substr(kTrustedPrefix.size()));
  copy_into(out.global_signature, *global);
  return out;
}

struct Verifier::State {
  PublicKey key;
  Signature signature;
  crypto_generichash_state hash{};
};

Verifier::Verifier(const PublicKey& key, const Signature& signature) : state_(std::make_unique<State>()) {
  state_->key = key;
  state_->signature = signature;
  // Unkeyed BLAKE2b with the longest output, 64 bytes. finish() has to ask for the same length.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;
Verifier::~Verifier() = default;

Result<Verifier> Verifier::start(const PublicKey& key, const Signature& signature) {
  crypto::init();
  // The key id only gives an early, clear error for the wrong key; the proof is the signature
  // check in finish().
  if (signature.key_id != key.key_id) return fail("the signature was made with another key");
  // A legacy signature covers the data itself rather than its hash, so the running hash kept here
  // couldn't verify it.
  if (signature.algorithm == kLegacy) return fail("legacy signatures are not accepted");
  if (signature.algorithm != kPrehashed) return fail("unsupported signature algorithm");
  return Verifier(key, signature);
}

void Verifier::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

void Verifier::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> Verifier::finish() {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  const auto& s = state_->signature;
  if (crypto_sign_verify_detached(s.signature.data(), digest.data(), digest.size(), state_->key.key.data()) !=
      0)
    return fail("signature verification failed");
  // The global signature covers the 64 signature bytes followed by the trusted comment: a 10-byte
  // comment makes 74 bytes. Success therefore vouches for the comment as well as the data.
  std::vector<std::uint8_t> global(s.signature.begin(), s.signature.end());
  global.insert(global.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  if (crypto_sign_verify_detached(s.global_signature.data(), global.data(), global.size(),
                                  state_->key.key.data()) != 0)
    return fail("the trusted comment's signature does not match");
  return {};
}

}  // namespace kestrune::desktop::minisign
