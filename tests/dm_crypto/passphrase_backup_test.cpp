// The passphrase backup: a round trip, the wrong passphrase, and the texts
// refused by their bytes.

#include "dm_crypto/passphrase_backup.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "keys.hpp"

namespace kestrune::dm_crypto {
namespace {

TEST(DmPassphraseBackup, OpensWithItsPassphraseOnlyAndDiffersEachTime) {
  const Keyring keyring = ring({kAlice, kBob});
  auto backup = seal_with_passphrase(keyring, "correct horse");
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->substr(0, 2), "01");
  // One leading byte, 16 and 24 for salt and nonce, the JSON text and a 16-byte tag, at two hex
  // digits per byte. Two keys give 144 bytes of JSON, so 201 bytes or 402 digits.
  EXPECT_EQ(backup->size(), 2 * (1 + 16 + 24 + keyring.to_json().size() + 16));
  EXPECT_EQ(open_with_passphrase(*backup, "correct horse"), keyring);
  EXPECT_FALSE(open_with_passphrase(*backup, "correct horsE"));
  EXPECT_FALSE(open_with_passphrase(*backup, ""));
  EXPECT_NE(seal_with_passphrase(keyring, "correct horse"), backup) << "a fresh salt and nonce";
}

TEST(DmPassphraseBackup, RefusesShortOtherVersionAndDamagedTextsWithoutDeriving) {
  // One byte short of 1 + 16 + 24 + 16 = 57, the size of a backup with an empty text.
  const std::string fifty_six = "01" + std::string(110, '0');  // 56 bytes
  const std::string vault_kind = "02" + std::string(200, '0');
  const std::string not_hex = "01" + std::string(200, 'x');
  for (const std::string& text : {fifty_six, vault_kind, not_hex, std::string()}) {
    EXPECT_FALSE(looks_like_passphrase_backup(text)) << text;
    EXPECT_FALSE(open_with_passphrase(text, "pw")) << text;
  }
  // 2 + 112 digits are exactly 57 bytes. The check looks at the form alone, so this passes
  // although nothing was sealed in it.
  EXPECT_TRUE(looks_like_passphrase_backup("01" + std::string(112, '0')));
}

}  // namespace
}  // namespace kestrune::dm_crypto
