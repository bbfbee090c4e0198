// Sealing and opening DM payloads: a known answer of the whole construction
// (X25519 of RFC 7748, HKDF-SHA256, XChaCha20-Poly1305 with the key texts as
// associated data), round trips both ways and across older keys, and the
// envelopes that must not open.

#include "dm_crypto/sealed.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "base/hex.hpp"
#include "keys.hpp"

namespace kestrune::dm_crypto {
namespace {

// HKDF-SHA256(no salt, X25519(Alice, Bob), label + the two public-key texts in byte order), computed
// independently.
const std::string kAliceBobKey = "01a5c6b50f6fbc97958afb4e099ced21d5cab0dc8dd7566bb6da960a4be543d3";
const std::string kFixedNonce = "000102030405060708090a0b0c0d0e0f1011121314151617";

// Yields another text for the same 32 bytes. The tests use it because keys are matched and
// authenticated as text.
std::string upper_hex(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Sender comes before recipient here, so the direction of a message is authenticated. Key
// derivation differs: it sorts the two texts and gives one key for both directions.
std::string ad(const std::string& sender, const std::string& recipient) {
  return std::string(kDmLabel) + "|" + sender + "|" + recipient;
}

// XChaCha20-Poly1305 straight from libsodium, under a given key.
std::string raw_encrypt(const std::string& key_hex, const std::string& nonce_hex,
                        const std::string& plaintext, const std::string& associated) {
  // Both decodes are dereferenced unchecked, so callers must pass valid hex.
  auto key = *base::hex::decode32(key_hex);
  auto nonce = *base::hex::decode(nonce_hex);
  // The output holds the ciphertext with the tag appended, hence the extra kTagBytes.
  std::string out(plaintext.size() + kTagBytes, '\0');
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(out.data()), &n,
      reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
      reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), nullptr,
      reinterpret_cast<const unsigned char*>(nonce.data()), key.data());
  return base::hex::encode(out);
}

// Bypasses open(), so that a mistake shared by seal() and open() cannot hide.
std::optional<std::string> raw_decrypt(const std::string& key_hex, const Sealed& s) {
  auto key = *base::hex::decode32(key_hex);
  auto nonce = *base::hex::decode(s.nonce);
  auto ct = *base::hex::decode(s.ciphertext);
  const std::string associated = ad(s.sender_key, s.recipient_key);
  // Needs a ciphertext of at least kTagBytes, or the subtraction wraps around; the callers pass
  // whole results of seal().
  std::string out(ct.size() - kTagBytes, '\0');
  unsigned long long n = 0;
  // A non-zero result means that the tag did not match the key, the nonce, the ciphertext or the
  // associated data.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(out.data()), &n, nullptr,
          reinterpret_cast<const unsigned char*>(ct.data()), ct.size(),
          reinterpret_cast<const unsigned char*>(associated.data()), associated.size(),
          reinterpret_cast<const unsigned char*>(nonce.data()), key.data()) != 0)
    return std::nullopt;
  return out;
}

std::optional<std::string> open_sealed(const Keyring& keyring, const Sealed& s) {
  return open(keyring, s.sender_key, s.recipient_key, s.nonce, s.ciphertext);
}

// Both sides can open it because X25519 gives the same shared secret from Alice's secret with
// Bob's public key as from Bob's secret with Alice's.
TEST(DmSealKnownAnswer, AnEnvelopeBuiltIndependentlyOpensOnBothSides) {
  const Sealed envelope{
      kAlicePublic, kBobPublic, kFixedNonce,
      raw_encrypt(kAliceBobKey, kFixedNonce, R"({"t":"hi","ts":1})", ad(kAlicePublic, kBobPublic))};
  EXPECT_EQ(open_sealed(ring({kBob}), envelope), R"({"t":"hi","ts":1})") << "recipient";
  EXPECT_EQ(open_sealed(ring({kAlice}), envelope), R"({"t":"hi","ts":1})") << "sender";
}

TEST(DmSealKnownAnswer, WhatSealWritesOpensUnderTheDerivedKey) {
  auto sealed = seal(ring({kAlice}), kBobPublic, "payload");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->sender_key, kAlicePublic);
  EXPECT_EQ(sealed->recipient_key, kBobPublic);
  EXPECT_EQ(sealed->nonce.size(), 48u);
  // "payload" has 7 bytes; the tag is added and the sum doubled for hex.
  EXPECT_EQ(sealed->ciphertext.size(), 2 * (7 + kTagBytes));
  EXPECT_EQ(raw_decrypt(kAliceBobKey, *sealed), "payload");
  // Bob seals to Alice: his text comes second in the order, the same key comes out.
  auto back = seal(ring({kBob}), kAlicePublic, "reply");
  ASSERT_TRUE(back);
  EXPECT_EQ(raw_decrypt(kAliceBobKey, *back), "reply");
}

TEST(DmSealRoundTrip, OpensForThePeerTheSenderAndAfterTheSenderMovesOn) {
  // Each is 64 equal hex digits, which makes a valid 32-byte secret.
  const std::string k1 = std::string(64, '1'), k2 = std::string(64, '2'), k3 = std::string(64, '3');
  auto sealed = seal(ring({k2, k1}), kBobPublic, "older key seals");
  ASSERT_TRUE(sealed);
  // The first key of the keyring seals; k1 takes no part.
  EXPECT_EQ(sealed->sender_key, ring({k2}).public_keys().front());
  EXPECT_EQ(open_sealed(ring({kBob}), *sealed), "older key seals");
  EXPECT_EQ(open_sealed(ring({k2, k1}), *sealed), "older key seals");
  // k3 is now in front, so trying just the first key would fail. The sender_key text in the
  // envelope picks out k2.
  EXPECT_EQ(open_sealed(ring({k3, k2, k1}), *sealed), "older key seals") << "found by its text";
  // Sealed to an older key of the recipient.
  auto to_old = seal(ring({kAlice}), ring({k1}).public_keys().front(), "to an old key");
  ASSERT_TRUE(to_old);
  // The same lookup on the receiving side: recipient_key names k1, which is second in this
  // keyring.
  EXPECT_EQ(open_sealed(ring({k3, k1}), *to_old), "to an old key");
}

TEST(DmSealRefusals, TamperedWrongKeyAndMalformedEnvelopesDoNotOpen) {
  auto good = seal(ring({kAlice}), kBobPublic, "secret");
  ASSERT_TRUE(good);
  // Swaps one hex digit for another, so the text keeps its length and stays valid hex. The refusal
  // then has to come from authentication and not from decoding. It works on a copy, leaving the
  // good envelope intact.
  auto flip = [](std::string text, std::size_t at) {
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
  };
  struct Case {
    const char* what;
    Sealed envelope;
    Keyring keyring;
  };
  // The upper-case texts decode to the same bytes but no longer match the keyring's lower-case
  // text. With the keys swapped, Bob's key is still found and the derived key is the same, so the
  // direction in the associated data is what refuses it. The last four are malformed: a nonce of
  // 23 bytes, a stray "z", 2 bytes where a tag is needed, and a 31-byte key.
  const Case cases[] = {
      {"a stranger's keyring", *good, ring({std::string(64, '7')})},
      {"ciphertext changed",
       {good->sender_key, good->recipient_key, good->nonce, flip(good->ciphertext, 3)},
       ring({kBob})},
      {"tag changed",
       {good->sender_key, good->recipient_key, good->nonce,
        flip(good->ciphertext, good->ciphertext.size() - 1)},
       ring({kBob})},
      {"nonce changed",
       {good->sender_key, good->recipient_key, flip(good->nonce, 0), good->ciphertext},
       ring({kBob})},
      {"recipient text in upper case",
       {good->sender_key, upper_hex(good->recipient_key), good->nonce, good->ciphertext},
       ring({kBob})},
      {"sender text in upper case, on the sender's device",
       {upper_hex(good->sender_key), good->recipient_key, good->nonce, good->ciphertext},
       ring({kAlice})},
      {"keys swapped", {good->recipient_key, good->sender_key, good->nonce, good->ciphertext}, ring({kBob})},
      {"nonce too short",
       {good->sender_key, good->recipient_key, good->nonce.substr(2), good->ciphertext},
       ring({kBob})},
      {"ciphertext not hex",
       {good->sender_key, good->recipient_key, good->nonce, good->ciphertext + "z"},
       ring({kBob})},
      {"ciphertext shorter than a tag",
       {good->sender_key, good->recipient_key, good->nonce, "00ff"},
       ring({kBob})},
      {"peer key not 32 bytes",
       {good->sender_key.substr(2), good->recipient_key, good->nonce, good->ciphertext},
       ring({kBob})},
  };
  for (const Case& c : cases) EXPECT_FALSE(open_sealed(c.keyring, c.envelope)) << c.what;
  // The unchanged envelope still opens, so each refusal above is caused by its one change.
  EXPECT_EQ(open_sealed(ring({kBob}), *good), "secret");
}

TEST(DmSealRefusals, AnotherConversationsEnvelopeDoesNotOpenUnderRelabelledKeys) {
  // Alice wrote to Carol; a server hands the same sealed bytes to Bob as if addressed to him.
  const std::string carol = std::string(64, 'c');
  auto to_carol = seal(ring({kAlice}), ring({carol}).public_keys().front(), "for carol");
  ASSERT_TRUE(to_carol);
  // Just the recipient text is replaced. Bob's keyring now recognises itself, but his secret with
  // Alice's key gives another shared secret than Carol's did, and the key texts that were sealed
  // in differ too.
  Sealed replayed = *to_carol;
  replayed.recipient_key = kBobPublic;
  EXPECT_FALSE(open_sealed(ring({kBob}), replayed));
  EXPECT_EQ(open_sealed(ring({carol}), *to_carol), "for carol");
}

TEST(DmSealRefusals, SealRefusesARecipientThatIsNotAKey) {
  for (const std::string& bad :
       {std::string("abc"), std::string(62, 'a'), std::string(64, 'z'), std::string(66, 'a')})
    EXPECT_FALSE(seal(ring({kAlice}), bad, "x")) << bad;
  // A low-order point gives an all-zero shared secret.
  EXPECT_FALSE(seal(ring({kAlice}), std::string(64, '0'), "x"));
}

TEST(DmSealRoundTrip, KeepsTheRecipientTextAsGivenAndBothSidesDeriveOneKey) {
  // An upper-case recipient is still a valid key, so sealing succeeds, and the text as given goes
  // into the envelope.
  auto sealed = seal(ring({kAlice}), upper_hex(kBobPublic), "x");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->recipient_key, upper_hex(kBobPublic)) << "not re-encoded";
  // Bob's keyring cannot tell it names him (the texts differ), and the sender still opens it.
  EXPECT_FALSE(open_sealed(ring({kBob}), *sealed));
  // Alice is found by her own unchanged sender_key, and the upper-case text in the envelope is the
  // one it was sealed with, so the derivation and the associated data agree.
  EXPECT_EQ(open_sealed(ring({kAlice}), *sealed), "x");
}

}  // namespace
}  // namespace kestrune::dm_crypto
