/*
 * Checks the identity key against known Ed25519 answers and fixes the texts built around it. The
 * fixed seed gives a known public key, and signatures over the login and link statements are
 * compared digit by digit and also verified directly with libsodium. That second check rebuilds
 * the signed statement by hand, so a change to its layout fails here even if signing still agrees
 * with itself. The remaining tests cover generated keys, the account key text held in a vault, and
 * the shortened fingerprint shown to people.
 */
#include "identity/key.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "base/hex.hpp"
#include "identity/vault_data.hpp"

namespace kestrune::identity {
namespace {

// RFC 8032, section 7.1, test 2.
const std::string kSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
const std::string kPublic = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

Key rfc_key() { return Key::from_seed(base::hex::decode32(kSeed).value()); }

// The 128 hex digits are decoded as two halves because decode32 yields 32 bytes at a time. A half
// that does not decode counts as not verified. A text shorter than 64 digits makes the second
// substr throw, so the test fails with an exception instead of a false result. libsodium returns 0
// for a valid signature.
bool verifies(const Key& key, const std::string& message, const std::string& signature_hex) {
  const auto signature = base::hex::decode32(signature_hex.substr(0, 64));
  const auto tail = base::hex::decode32(signature_hex.substr(64));
  if (!signature || !tail) return false;
  unsigned char bytes[64];
  std::copy(signature->begin(), signature->end(), bytes);
  std::copy(tail->begin(), tail->end(), bytes + 32);
  return crypto_sign_verify_detached(bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.public_key().data()) == 0;
}

TEST(IdentityKey, DerivesTheRfcPublicKeyFromItsSeed) {
  const Key key = rfc_key();
  EXPECT_EQ(key.public_key_hex(), kPublic);
  EXPECT_EQ(key.seed_hex(), kSeed);
  EXPECT_EQ(base::hex::encode(key.public_key()), kPublic);
}

TEST(IdentityKey, SignsTheSixLineStatement) {
  // The statement is the fixed first line, the purpose, the server id, the fingerprint, the
  // challenge and the public key, joined by line feeds with none at the end. An empty fingerprint
  // still keeps its line, as the second case shows with two line feeds in a row.
  struct Case {
    Purpose purpose;
    std::string server_id, fingerprint, challenge;
    std::string statement, signature;
  };
  // Signatures computed with an independent Ed25519 implementation.
  const Case cases[] = {
      {Purpose::Login, "srv-1", "AB:CD:EF", "c0ffee",
       "jibmarlo-feth-v1\nlogin\nsrv-1\nAB:CD:EF\nc0ffee\n" + kPublic,
       "f27162e2baa1dd543fc7cc08db28b20714f0550e9d2c4db7d736b933fb7c5d98"
       "f1cc94ae54cbf131b266d08a4185bf9414f3229ae4f98099b41e4622dde7f702"},
      {Purpose::Link, "srv-2", "", "chal", "jibmarlo-feth-v1\nlink\nsrv-2\n\nchal\n" + kPublic,
       "0a90732dd186c0b1f3655d1187c458f7918ad620506fbfa982ee887fad7e955c"
       "a2563a49e7d0989b2fb8dea10108768a109aa715baab1de60d24f0f071c5f608"},
  };
  const Key key = rfc_key();
  for (const auto& c : cases) {
    const std::string signature = key.sign(c.purpose, c.server_id, c.fingerprint, c.challenge);
    EXPECT_EQ(signature, c.signature) << c.statement;
    EXPECT_TRUE(verifies(key, c.statement, signature)) << c.statement;
    EXPECT_EQ(key.sign(c.purpose, c.server_id, c.fingerprint, c.challenge), signature) << "deterministic";
  }
}

TEST(IdentityKey, InsertsTextsByteForByte) {
  const Key key = Key::generate();
  // The fingerprint here is itself a line feed, so three follow " Srv ": the separator, the text
  // and the next separator. Blanks, quotes and the backslash go in without trimming or escaping.
  const std::string statement = "jibmarlo-feth-v1\nlogin\n Srv \n\n\nÄ\"\\\n" + key.public_key_hex();
  EXPECT_TRUE(verifies(key, statement, key.sign(Purpose::Login, " Srv ", "\n", "Ä\"\\")));
  // The same texts signed for another purpose must not pass as a login, since the purpose is part
  // of what is signed.
  EXPECT_FALSE(verifies(key, statement, key.sign(Purpose::Link, " Srv ", "\n", "Ä\"\\")));
}

TEST(IdentityKey, GeneratedKeysAreFreshAndRebuildFromTheirSeed) {
  const Key a = Key::generate();
  const Key b = Key::generate();
  EXPECT_NE(a.seed(), b.seed());
  EXPECT_EQ(Key::from_seed(a.seed()), a);
  EXPECT_EQ(a.public_key_hex().size(), 64u);
}

TEST(IdentityKey, AccountKeyTextOfTheVault) {
  struct Case {
    std::string text;
    bool valid;
  };
  std::string upper = kSeed;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Exactly 64 hex digits of either case are a key. 62 and 66 digits, an odd count, a letter past
  // f and a leading blank each give no key.
  const Case cases[] = {
      {kSeed, true},
      {upper, true},
      {kSeed.substr(0, 62), false},
      {kSeed + "00", false},
      {kSeed.substr(0, 63), false},
      {kSeed.substr(0, 63) + "g", false},
      {" " + kSeed.substr(1), false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The vault holds the key as plain text and takes anything; only account() judges it. The
    // upper-case seed must lead to the same public key.
    VaultData vault;
    vault.account_key = c.text;
    const auto key = vault.account();
    ASSERT_EQ(key.has_value(), c.valid) << c.text;
    if (key) {
      EXPECT_EQ(key->public_key_hex(), kPublic);
    }
  }
}

TEST(IdentityKey, ShortFingerprint) {
  struct Case {
    std::string text, shown;
  };
  // The first 16 bytes are shown in groups of four, counted in bytes and not in characters. In the
  // last case "ab" and the two-byte letter fill one group, which leaves "d" for the next. A short
  // text ends in a partial group without a dot after it.
  const Case cases[] = {
      {"", ""},
      {"abcdefghij", "abcd·efgh·ij"},
      {"0123456789abcdef", "0123·4567·89ab·cdef"},
      {kPublic, "3d40·17c3·e843·895a"},
      {"abcdefghijklmnopqr", "abcd·efgh·ijkl·mnop"},
      // A two-byte character straddling byte 16 keeps the text whole; its
      // halves fall into two groups and each shows as U+FFFD.
      {"abcdefghijklmno\u00e9", "abcd·efgh·ijkl·mno\uFFFD·\uFFFD"},
      // A character beginning at byte 16 is cut off.
      {"abcdefghijklmnop\u00e9", "abcd·efgh·ijkl·mnop"},
      {"ab\u00e9d", "ab\u00e9·d"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_fingerprint(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace kestrune::identity
