// Creating an identity with its recovery code, and signing out of it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "account/create.hpp"
#include "account/sign_out.hpp"
#include "account_login/login_fixture.hpp"
#include "base/file_write.hpp"
#include "dm_crypto/keyring.hpp"
#include "identity/recovery.hpp"
#include "state/dm_file.hpp"
#include "support/file_bytes.hpp"

namespace kestrune::testing {
namespace {

// Runs account::create, account::save_recovery_code and account::sign_out against the fixture's
// app state `s`, comparing what the state holds in memory with what reaches the disk. State is
// read back with peek() straight after a call, so the checks also pin down what must be complete
// when the call returns. Tests that create an identity call finish_tasks() afterwards to run the
// work it started.
class LifecycleTest : public IdentityTest {
 protected:
  // The mask drops the file type bits, so a regular file's 0100600 becomes 0600. A failed stat
  // gives 0, which makes a missing file fail a comparison with 0600 instead of throwing.
  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
};

TEST_F(LifecycleTest, CreateMakesAnIdentityWhoseCodeOpensIt) {
  // The name goes in with blanks on both sides, and the profile check below expects them trimmed
  // off.
  auto code = account::create(s, "  Ada Lovelace ");
  ASSERT_TRUE(code) << code.error();
  const auto keys = identity::recovery_from_code(*code);
  ASSERT_TRUE(keys);
  const auto& local = s->account.identity.peek();
  ASSERT_TRUE(local);
  // The keys are derived again from the code alone and must match what create() stored, which
  // shows that the code is enough to reopen the vault.
  EXPECT_EQ(local->vault_key, base::hex::encode(keys->vault_key));
  EXPECT_EQ(local->data.recovery_key, keys->signing.public_key_hex());
  EXPECT_TRUE(local->data.account());
  EXPECT_EQ(local->data.profile.username, "Ada Lovelace");
  EXPECT_TRUE(local->data.servers.empty());
  // The new DM keyring went into the vault through the DM store.
  ASSERT_TRUE(s->dm.keyring.peek());
  EXPECT_EQ(local->data.dm_keyring, s->dm.keyring.peek()->to_json());
  // The file must already equal the state here, before any tasks are finished. It includes the
  // vault key, hence the check that only the owner can read it.
  EXPECT_EQ(saved_identity(), *local);
  EXPECT_EQ(mode_of(identity_file()), 0600u);
  // Kept for the screen until the user confirms it.
  ASSERT_TRUE(s->account.unconfirmed_recovery_code.peek());
  EXPECT_EQ(s->account.unconfirmed_recovery_code.peek()->text, *code);
  account::confirm_recovery_code(s);
  EXPECT_FALSE(s->account.unconfirmed_recovery_code.peek());
  ASSERT_TRUE(finish_tasks());
}

TEST_F(LifecycleTest, CreateKeepsTheDmKeysTheDeviceHas) {
  dm_crypto::Keyring keyring = dm_crypto::Keyring::generate();
  // Set before create(), so that create() has to adopt this keyring. A freshly generated one would
  // make the device's existing DM keys differ from the vault's.
  s->dm.keyring.set(keyring);
  ASSERT_TRUE(account::create(s, "al"));
  EXPECT_EQ(s->account.identity.peek()->data.dm_keyring, keyring.to_json());
  EXPECT_GT(s->account.identity.peek()->data.dm_updated, 0);
  EXPECT_EQ(s->dm.keyring.peek()->to_json(), keyring.to_json());
  ASSERT_TRUE(finish_tasks());
}

TEST_F(LifecycleTest, CreateMirrorsTheSavedServers) {
  // The server is saved before the identity exists, so create() itself has to copy it into the new
  // vault, both in memory and in the file.
  s->server.servers.set({entry("a.example", auth("me"))});
  ASSERT_TRUE(account::create(s, "al"));
  EXPECT_TRUE(s->account.identity.peek()->data.servers.contains("a.example"));
  EXPECT_TRUE(saved_identity()->data.servers.contains("a.example"));
  ASSERT_TRUE(finish_tasks());
}

TEST_F(LifecycleTest, CreateRefusesBadNamesAndASecondIdentity) {
  // In UTF-8 each of these letters takes two bytes, so the string is 32 characters but 64 bytes
  // long. It tells a limit on characters from a limit on bytes. The inner `s` hides the fixture's
  // state only inside the lambda.
  const std::string accented_32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "\u00e9";
    return s;
  }();
  EXPECT_EQ(account::create(s, "").error(), "Names must be 1 to 32 characters.");
  // U+3000 is a space outside ASCII. Trimming has to know it too, or this name would count as one
  // character and be accepted.
  EXPECT_EQ(account::create(s, " \t\u3000").error(), "Names must be 1 to 32 characters.");
  EXPECT_EQ(account::create(s, std::string(33, 'a')).error(), "Names must be 1 to 32 characters.");
  // 32 accented letters and one plain one make 33 characters, one over the limit.
  EXPECT_EQ(account::create(s, accented_32 + "e").error(), "Names must be 1 to 32 characters.");
  EXPECT_FALSE(s->account.identity.peek());
  EXPECT_FALSE(std::filesystem::exists(identity_file()));

  ASSERT_TRUE(account::create(s, accented_32));
  // Has to be a copy: a reference into the state would be compared with itself after the second
  // create().
  const identity::Local first = *s->account.identity.peek();
  EXPECT_EQ(account::create(s, "other").error(), "This device already has a Kestrune ID.");
  EXPECT_EQ(*s->account.identity.peek(), first);
  ASSERT_TRUE(finish_tasks());
}

TEST_F(LifecycleTest, TheRecoveryCodeFileIsWholeAndOwnerOnly) {
  const std::string code = identity::new_recovery_code();
  const auto path = dir_.path() / "saved" / "kestrune-recovery-code.txt";
  // The callback stands in for the save dialog: it gets a suggested file name and returns the
  // chosen path, or nullopt for a cancel. The result has two layers, an error if the write failed
  // and otherwise a bool telling whether a file was saved.
  auto saved = run(account::save_recovery_code(
      code, [&](std::string suggested) -> rt::Task<std::optional<std::filesystem::path>> {
        EXPECT_EQ(suggested, "kestrune-recovery-code.txt");
        co_return path;
      }));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  EXPECT_EQ(read_file(path),
            "Kestrune ID recovery code\n\n" + code +
                "\n\nThis gets your Kestrune ID back on a new device: add any of your servers,\n"
                "choose \"I have a recovery code\" and enter it. Anyone who has it can sign in\n"
                "as you, so keep this file somewhere safe and don't share it.\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(base::files::temporary_sibling(path)));
}

TEST_F(LifecycleTest, ACancelledOrFailedSaveWritesNothing) {
  auto cancelled = run(account::save_recovery_code(
      "X", [](std::string) -> rt::Task<std::optional<std::filesystem::path>> { co_return std::nullopt; }));
  ASSERT_TRUE(cancelled);
  // Cancelling is a success that holds false, not an error, so a caller must check both layers.
  EXPECT_FALSE(*cancelled);

  // A directory where the file should go: the write fails and leaves nothing behind.
  const auto blocked = dir_.path() / "blocked";
  // The child keeps "blocked" from being empty, so even a plain remove could not clear the way for
  // the file.
  std::filesystem::create_directories(blocked / "inside");
  auto failed = run(account::save_recovery_code(
      "X", [&](std::string) -> rt::Task<std::optional<std::filesystem::path>> { co_return blocked; }));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Couldn't save it: ")) << failed.error();
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_FALSE(std::filesystem::exists(base::files::temporary_sibling(blocked)));
}

TEST_F(LifecycleTest, SignOutRemovesTheIdentityAndEverySignIn) {
  LogCapture log;
  ASSERT_TRUE(account::create(s, "al"));
  ASSERT_TRUE(finish_tasks());
  ASSERT_TRUE(std::filesystem::exists(identity_file()));
  // Plants a leftover temporary file beside the real one. Sign-out must delete both, since an
  // interrupted write could leave identity secrets there.
  ASSERT_TRUE(base::files::write_private(base::files::temporary_sibling(identity_file()), "left by a crash"));
  // Three cases: a is signed in through the identity, b with its own account, and c is marked for
  // the identity but has no sign-in.
  models::ServerEntry id_a = entry("a", auth("me")), password_b = entry("b", auth("me-b")),
                      out_c = entry("c");
  id_a.identity = true;
  out_c.identity = true;
  s->server.servers.set({id_a, password_b, out_c});
  s->server.active_server.set("a");
  s->account.link_requests.set({identity::LinkRequest{"a", "id", "dev", "", false}});
  s->dm.active.set("peer");
  s->dm.hub_open.set(true);
  s->dm.unread.set({models::DmRoute{"a", "u"}});

  // No tasks are run between this call and the checks, so the state and the files must be cleared
  // by the time it returns.
  account::sign_out(s);
  EXPECT_FALSE(s->account.identity.peek());
  EXPECT_FALSE(s->account.unconfirmed_recovery_code.peek());
  EXPECT_TRUE(s->account.link_requests.peek().empty());
  EXPECT_FALSE(std::filesystem::exists(identity_file()));
  EXPECT_FALSE(std::filesystem::exists(base::files::temporary_sibling(identity_file())));
  EXPECT_FALSE(s->dm.keyring.peek());
  EXPECT_FALSE(s->dm.active.peek());
  EXPECT_FALSE(s->dm.hub_open.peek());
  EXPECT_TRUE(s->dm.unread.peek().empty());
  // The DM data is reset, not deleted: loading gives the defaults while "dms.json" is still there.
  EXPECT_EQ(state::load_dm_local(), models::DmLocal{});
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "dms.json"));

  const auto& servers = s->server.servers.peek();
  ASSERT_EQ(servers.size(), 3u);  // same servers, same order
  EXPECT_EQ(servers[0].address, "a");
  EXPECT_FALSE(servers[0].auth);
  EXPECT_EQ(servers[1].address, "b");
  EXPECT_FALSE(servers[1].auth);  // a password account is signed out too
  EXPECT_FALSE(s->server.active_server.peek());
  EXPECT_NE(log.text().find("identity: signed out of this device"), std::string::npos);
  EXPECT_EQ(log.text().find("couldn't delete"), std::string::npos);
}

TEST_F(LifecycleTest, SignOutWithTheFileAlreadyGoneIsQuiet) {
  LogCapture log;
  // Puts the identity in memory without writing its file, so sign-out finds nothing to delete and
  // must not log that as a failure.
  give_identity();
  account::sign_out(s);
  EXPECT_FALSE(s->account.identity.peek());
  EXPECT_EQ(log.text().find("couldn't delete"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::testing
