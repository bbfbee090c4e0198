// The DM keyring through the identity: the vault-key backup that other
// devices of the same identity open, and taking the vault's keyring in.

#include <algorithm>
#include <cctype>

#include "account/dm_keys.hpp"
#include "account_dm_keys/key_fixture.hpp"
#include "state/dm_file.hpp"

namespace kestrune::testing {
namespace {

using account::dm_backup_for;
using account::open_dm_backup;

const std::optional<identity::Local> kMine = identity_with("5a");
const std::optional<identity::Local> kOtherId = identity_with("6b");

// The backup is sealed with the vault key, so holding equal key bytes is enough to open it. The
// second device's key is written as "5A" instead of "5a": the same 32 bytes in other hex digits,
// which must not matter.
TEST(DmKeyBackup, OpensOnEveryDeviceOfTheSameIdentityOnly) {
  const auto keyring = keyring_of("CAB");
  const auto backup = dm_backup_for(kMine, keyring);
  ASSERT_TRUE(backup);
  // The first two hex digits are the version, 02 for a vault-key backup and 01 for a passphrase
  // one.
  EXPECT_TRUE(backup->starts_with("02")) << *backup;
  EXPECT_TRUE(
      std::ranges::none_of(*backup, [](char c) { return std::isupper(static_cast<unsigned char>(c)); }));

  // Another device holds its own copy of the same identity.
  const std::optional<identity::Local> same_id_elsewhere = identity_with("5A");
  auto opened = open_dm_backup(same_id_elsewhere, *backup);
  ASSERT_TRUE(opened);
  // Order counts as well as content, because the first key is the one that seals: "CAB" must not
  // come back as "ABC".
  EXPECT_EQ(opened->to_json(), keyring.to_json()) << "the same keys in the same order";
  EXPECT_FALSE(open_dm_backup(kOtherId, *backup));
}

// Sealing the same keyring twice gives two different texts, so comparing backup texts can't tell
// whether two keyrings are equal. A test has to open the backup and compare what is inside.
TEST(DmKeyBackup, EachBackupIsFreshAndReadsInEitherCase) {
  const auto keyring = keyring_of("A");
  const auto first = dm_backup_for(kMine, keyring);
  const auto second = dm_backup_for(kMine, keyring);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  std::string upper = *first;
  // The digits of the version stay as they are; only the letters a to f change.
  std::ranges::transform(upper, upper.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  auto opened = open_dm_backup(kMine, upper);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, keyring);
}

TEST(DmKeyBackup, WhatDoesNotOpenGivesNoKeyring) {
  // The fallback of 120 zeros keeps the edits below in range if sealing fails: replace() and index
  // 10 need a text that long, and the sealing itself is checked in the tests above.
  const std::string good = dm_backup_for(kMine, keyring_of("A")).value_or(std::string(120, '0'));
  std::string passphrase_kind = good;
  // Only the version changes, so this case fails on the version alone while the sealed bytes stay
  // good.
  passphrase_kind.replace(0, 2, "01");
  std::string not_hex = good;
  not_hex[10] = 'g';
  struct Case {
    const char* name;
    std::optional<identity::Local> identity;
    std::string text;
  };
  // Two hex digits make a byte: substr(0, 80) leaves 40 bytes, while "02" and 80 zeros make 41.
  // Appending one "0" to an even count makes it odd. The last two cases use the good text, so
  // there the identity is what fails.
  const Case cases[] = {
      {"version 1 (passphrase)", kMine, passphrase_kind},
      {"40 bytes", kMine, good.substr(0, 80)},
      {"41 bytes of version 2, not sealed", kMine, "02" + std::string(80, '0')},
      {"a character that is not hex", kMine, not_hex},
      {"odd number of digits", kMine, good + "0"},
      {"empty", kMine, ""},
      {"no identity", std::nullopt, good},
      {"damaged vault key", identity::Local("not hex", {}), good},
  };
  for (const Case& c : cases) EXPECT_FALSE(open_dm_backup(c.identity, c.text)) << c.name;
}

TEST(DmKeyBackup, NeedsAnIdentityWithAVaultKey) {
  EXPECT_FALSE(dm_backup_for(std::nullopt, keyring_of("A")));
  // 62 digits are 31 bytes, one short of the 32 a vault key has.
  EXPECT_FALSE(dm_backup_for(identity::Local(std::string(62, 'a'), {}), keyring_of("A")));
}

// ---- taking the vault's keyring in ----

class AdoptVaultKeys : public StateTest {
 protected:
  void give_identity(std::string_view vault_names) {
    s->account.identity.set(identity_with("5a", keyring_of(vault_names).to_json()));
  }
  [[nodiscard]] bool identity_saved() const { return std::filesystem::exists(dir_.path() / "identity.json"); }
};

// The merge keeps the first place of each key. With AB on the device and CA in the vault it takes
// C and A, then adds B and skips the second A, giving CAB, so C is now the key that seals.
TEST_F(AdoptVaultKeys, TheVaultKeysComeFirstAndTheDevicesOwnFollow) {
  struct Case {
    const char* name;
    std::string device;  // empty: the device has no keyring
    std::string vault;
    std::string expected;
  };
  const Case cases[] = {
      {"device without keys", "", "CA", "CA"},
      {"device with A and B", "AB", "CA", "CAB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    give_identity(c.vault);
    if (c.device.empty()) {
      s->dm.keyring.set(std::nullopt);
    } else {
      s->dm.keyring.set(keyring_of(c.device));
    }
    // Clears what the case before stored, so the backup checked below must come from this call.
    s->dm.local.set({});

    account::adopt_vault_dm_keys(s);
    const auto expected = keyring_of(c.expected);
    ASSERT_TRUE(s->dm.keyring.peek());
    EXPECT_EQ(s->dm.keyring.peek()->public_keys(), expected.public_keys());
    EXPECT_EQ(s->dm.local.peek().keyring, expected.to_json());
    ASSERT_TRUE(s->dm.local.peek().backup);
    auto backed_up = open_dm_backup(s->account.identity.peek(), *s->dm.local.peek().backup);
    ASSERT_TRUE(backed_up) << "a fresh vault-key backup";
    EXPECT_EQ(*backed_up, expected);
    EXPECT_EQ(s->account.identity.peek()->data.dm_keyring, expected.to_json())
        << "the vault follows the keyring";
    EXPECT_EQ(state::load_dm_local().backup, s->dm.local.peek().backup) << "dms.json";
  }
}

// BAC already contains both C and A, so there is nothing to take in, and B stays the sealing key
// although the vault lists C first.
TEST_F(AdoptVaultKeys, ADeviceHoldingEveryVaultKeyKeepsItsOwnOrder) {
  give_identity("CA");
  s->dm.keyring.set(keyring_of("BAC"));
  s->dm.local.write()->backup = "kept";
  // Storing a keyring empties the message histories, so this one message shows whether a store
  // took place.
  s->dm.messages.set({{"peer", {state::DmMsg{}}}});

  account::adopt_vault_dm_keys(s);
  EXPECT_EQ(s->dm.keyring.peek(), keyring_of("BAC"));
  EXPECT_EQ(s->dm.local.peek().backup, "kept") << "no backup is made";
  EXPECT_EQ(s->dm.messages.peek().size(), 1u) << "nothing was stored";
  EXPECT_FALSE(identity_saved());
}

TEST_F(AdoptVaultKeys, NothingWithoutAnIdentityOrAVaultKeyring) {
  s->dm.keyring.set(keyring_of("A"));
  account::adopt_vault_dm_keys(s);  // no identity
  s->account.identity.set(identity_with("5a"));
  account::adopt_vault_dm_keys(s);  // a vault without a keyring
  s->account.identity.set(identity_with("5a", R"({"keys":["short"]})"));
  account::adopt_vault_dm_keys(s);  // a vault keyring that does not read
  // Keyring C reads well and is new to this device, so the unusable vault key "zz" is what stops
  // this call. The checks below cover all four calls, since each one must leave the state as it
  // was.
  s->account.identity.set(identity_with("zz", keyring_of("C").to_json()));
  account::adopt_vault_dm_keys(s);  // a vault key that gives no backup
  EXPECT_EQ(s->dm.keyring.peek(), keyring_of("A"));
  EXPECT_EQ(s->dm.local.peek().backup, std::nullopt);
  EXPECT_FALSE(identity_saved());
}

}  // namespace
}  // namespace kestrune::testing
