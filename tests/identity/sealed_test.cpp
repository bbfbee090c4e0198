/*
 * Checks the sealed formats layer by layer: the secret box with its version byte and nonce, the
 * strict Base64 around it, the vault blob built from both, and the hex key backup that shares the
 * box under another version. Blobs come either from seal_vault or from blob_of, which seals any
 * text under any version, so a refusal can be pinned to one layer. Nonces are fresh for each
 * sealing, so two blobs of one vault are compared by opening them, not by their text.
 */
#include "identity/sealed_vault.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "crypto/secret_box.hpp"
#include "dm_crypto/key_backup.hpp"
#include "json/write.hpp"
#include "vault_fixture.hpp"

namespace kestrune::identity {
namespace {

using namespace test;

// Fills the whole key with one byte, so key_of(0x43) is a valid key that differs from kVaultKey
// and fails only by not matching.
crypto::secret_box::Key key_of(std::uint8_t fill) {
  crypto::secret_box::Key key{};
  key.fill(fill);
  return key;
}

const crypto::secret_box::Key kVaultKey = key_of(0x42);

// Uses the optional parts that vault() leaves empty: a keyring, an address with a port, a
// tombstone without a server id, and an avatar.
VaultData full_vault() {
  VaultData v = vault();
  v.dm_keyring = keyring({kDmA, kDmB});
  v.dm_updated = 17;
  v.servers["chat.example:8443"] = server(11);
  v.servers["old.example"] = server(12, true, nullptr);
  v.profile = profile("me", "about me", 13);
  v.profile.avatar = "iVBORw0KGgo=";
  return v;
}

// A blob of the sealed vault layout around an arbitrary plaintext.
std::string blob_of(std::string_view plaintext, std::uint8_t version = 1,
                    const crypto::secret_box::Key& key = kVaultKey) {
  // Goes past seal_vault, which takes nothing but a VaultData, so that malformed plaintexts and
  // foreign versions still arrive correctly sealed.
  return base::base64::encode(crypto::secret_box::seal(version, plaintext, key).value());
}

TEST(SecretBox, LayoutAndRoundTrip) {
  for (const std::string& plaintext : {std::string(), std::string("hello"), std::string(1000, 'x')}) {
    const auto sealed = crypto::secret_box::seal(7, plaintext, kVaultKey);
    ASSERT_TRUE(sealed);
    // The 41 bytes of overhead are the version byte, the 24-byte nonce at offset 1 and 16 more;
    // "hello" therefore seals to 46 bytes. An empty plaintext is valid and gives exactly the
    // minimum.
    ASSERT_EQ(sealed->size(), crypto::secret_box::kMinSealedBytes + plaintext.size());
    EXPECT_EQ(static_cast<std::uint8_t>((*sealed)[0]), 7);
    EXPECT_EQ(crypto::secret_box::open(7, *sealed, kVaultKey), plaintext);
    EXPECT_FALSE(crypto::secret_box::open(8, *sealed, kVaultKey));
    EXPECT_FALSE(crypto::secret_box::open(7, *sealed, key_of(0x43)));
    EXPECT_NE(sealed->substr(1, 24), crypto::secret_box::seal(7, plaintext, kVaultKey)->substr(1, 24))
        << "fresh nonce";
  }
  EXPECT_EQ(crypto::secret_box::kMinSealedBytes, 41u);
}

TEST(SecretBox, AnyChangedOrMissingByteFails) {
  const std::string sealed = crypto::secret_box::seal(1, "some plaintext", kVaultKey).value();
  // Byte 0 is included: flipping its low bit turns version 1 into 0, which open must refuse when
  // asked for 1.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::string damaged = sealed;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_FALSE(crypto::secret_box::open(1, damaged, kVaultKey)) << "byte " << i;
  }
  for (std::size_t length = 0; length < sealed.size(); ++length)
    EXPECT_FALSE(crypto::secret_box::open(1, sealed.substr(0, length), kVaultKey)) << "length " << length;
}

TEST(SealedVault, RoundTripsWithFreshNonces) {
  for (const VaultData& v : {full_vault(), vault()}) {
    const auto first = seal_vault(v, kVaultKey);
    const auto second = seal_vault(v, kVaultKey);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // The blob is standard Base64 on a single line: no breaks or spaces, and neither of the two
    // characters special to the URL-safe alphabet.
    EXPECT_EQ(first->find_first_of("\n\r -_"), std::string::npos);
    for (const auto& blob : {*first, *second}) {
      const auto opened = open_vault(blob, kVaultKey);
      ASSERT_TRUE(opened);
      EXPECT_TRUE(*opened == v);
    }
    // The plaintext is the compact JSON form.
    const auto plain = crypto::secret_box::open(1, base::base64::decode_strict(*first).value(), kVaultKey);
    EXPECT_EQ(plain, json::to_string(v));
  }
}

TEST(SealedVault, RefusesEveryDamagedBlob) {
  const std::string blob = seal_vault(full_vault(), kVaultKey).value();
  ASSERT_TRUE(open_vault(blob, kVaultKey));

  // White space after the JSON pads the sealed bytes to a length that needs "==".
  std::string json_text = json::to_string(vault());
  while ((crypto::secret_box::kMinSealedBytes + json_text.size()) % 3 != 1) json_text += ' ';
  const std::string padded = blob_of(json_text);
  ASSERT_TRUE(open_vault(padded, kVaultKey));
  // Base64 ends in "==" when the byte count leaves 1 on division by 3. The overhead of 41 leaves
  // 2, so the loop above pads the JSON until its length leaves 2 as well.
  ASSERT_EQ(padded.substr(padded.size() - 2), "==");

  // A blob whose text holds "+" or "/" (almost every one does), and its URL-safe spelling.
  std::string with_symbols;
  // The nonce changes the text on each round, so trying again can bring up a symbol; the bound
  // keeps a broken encoder from looping forever.
  for (int round = 0; with_symbols.empty() && round < 64; ++round) {
    const std::string candidate = seal_vault(full_vault(), kVaultKey).value();
    if (candidate.find_first_of("+/") != std::string::npos) with_symbols = candidate;
  }
  ASSERT_FALSE(with_symbols.empty());
  std::string urlsafe = with_symbols;
  for (char& c : urlsafe) c = c == '+' ? '-' : c == '/' ? '_' : c;

  struct Case {
    const char* what;
    std::string text;
    crypto::secret_box::Key key = kVaultKey;
  };
  // Each text breaks one rule. Cutting 4 characters leaves whole Base64 groups, so the box has to
  // notice the loss, not the decoder. 40 bytes is one short of the smallest sealed size. The last
  // four are sealed correctly under the right key and version, so they must be refused for their
  // plaintext.
  const Case refused[] = {
      {"another vault key", blob, key_of(0x43)},
      {"cut short", blob.substr(0, blob.size() - 4)},
      {"without padding", padded.substr(0, padded.size() - 2)},
      {"URL-safe alphabet", urlsafe},
      {"a line break inside", blob.substr(0, 40) + "\n" + blob.substr(40)},
      {"a trailing line break", blob + "\n"},
      {"a space before", " " + blob},
      {"surplus padding", blob + "===="},
      {"version 2", blob_of(json::to_string(full_vault()), 2)},
      {"40 bytes", base::base64::encode(std::string(40, '\x01'))},
      {"empty", ""},
      {"not a vault", blob_of(R"({"account_key":"a"})")},
      {"not JSON", blob_of("hello")},
      {"something other than white space after the JSON", blob_of(json::to_string(vault()) + " x")},
      {"a second value after the JSON", blob_of(json::to_string(vault()) + "{}")},
  };
  for (const auto& c : refused) EXPECT_FALSE(open_vault(c.text, c.key)) << c.what;
  // The unaltered text opens, so its URL-safe twin was refused for the spelling alone.
  EXPECT_TRUE(open_vault(with_symbols, kVaultKey));
}

TEST(SealedVault, RefusesAnyChangedDecodedByte) {
  const std::string sealed = base::base64::decode_strict(seal_vault(vault(), kVaultKey).value()).value();
  // Starts behind the version byte. The damaged bytes are encoded afresh, which keeps the Base64
  // canonical and leaves the refusal to the box.
  for (std::size_t i = 1; i < sealed.size(); ++i) {
    std::string damaged = sealed;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x80);
    EXPECT_FALSE(open_vault(base::base64::encode(damaged), kVaultKey)) << "byte " << i;
  }
}

TEST(SealedVault, OpensAPlaintextFollowedByWhiteSpace) {
  // Opening accepts JSON in other layouts than the compact one seal_vault writes, as long as only
  // white space follows the value.
  const auto opened = open_vault(blob_of(json::to_string(full_vault()) + " \t\r\n"), kVaultKey);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == full_vault());
  EXPECT_TRUE(open_vault(blob_of(json::to_pretty_string(full_vault())), kVaultKey));
}

TEST(Base64, DecodesOnlyTheCanonicalPaddedForm) {
  // One byte needs "==", two need "=" and three need no padding; "+/+/" covers the last two
  // symbols of the alphabet.
  const std::pair<std::string, std::string> accepted[] = {
      {"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : accepted) {
    EXPECT_EQ(base::base64::decode_strict(text), bytes) << text;
    EXPECT_EQ(base::base64::encode(bytes), text);
  }
  using namespace std::string_literals;
  // "QR==" and "QUJ=" have the right length and padding but leave nonzero spare bits: a lax
  // decoder would read them as "A" and "AB", giving two texts for the same bytes. The s suffix
  // keeps the NUL inside "QU\0=", which would otherwise be just "QU".
  const std::string refused[] = {
      "QQ",
      "QQ=",
      "QQ===",
      "QUI",
      "QR==",
      "QUJ=",
      "Q===",
      "=",
      "====",
      "QUJD=",
      "QUJD====",
      "QQ==QUJD",
      "QU I=",
      "QUI=\n",
      "\nQUI=",
      "-_-_",
      "QU\0="s,
      "QUI*",
      // Bytes above 0x7f are no alphabet characters, whatever a decoder's table makes of them.
      "QUJ\x80",
      "\xffQI=",
      "QQ\xaf=",
      "\xbf\xbf\xbf\xbf",
      "\xc3\xa9QQ",
      "QUJD\xef\xbf\xbd\x2f",
  };
  for (const auto& text : refused) EXPECT_FALSE(base::base64::decode_strict(text)) << text;
}

TEST(DmKeyBackup, WrapsTheKeyringAsVersionTwoHex) {
  const auto keys = dm_crypto::Keyring::from_json(keyring({kDmA, kDmB})).value();
  const auto first = dm_crypto::wrap_with_key(keys, kVaultKey);
  const auto second = dm_crypto::wrap_with_key(keys, kVaultKey);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->substr(0, 2), "02");
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);

  std::string bytes;
  // Turns two hex digits at a time back into a byte, so "02" becomes the version byte that open is
  // given below.
  for (std::size_t i = 0; i < first->size(); i += 2)
    bytes += static_cast<char>(std::stoi(first->substr(i, 2), nullptr, 16));
  EXPECT_EQ(crypto::secret_box::open(2, bytes, kVaultKey), keyring({kDmA, kDmB}));
  // The key is the right one here, so the version alone tells a backup (2) from a vault (1).
  EXPECT_FALSE(crypto::secret_box::open(1, bytes, kVaultKey));
  // A backup is never taken for a sealed vault.
  EXPECT_FALSE(open_vault(base::base64::encode(bytes), kVaultKey));
}

}  // namespace
}  // namespace kestrune::identity
