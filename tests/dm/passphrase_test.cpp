// The passphrase operations of the key set-up: creating the first keyring,
// unlocking from the servers' backups, and starting over with a new key,
// against one fake server with a DM service and two servers known only by
// the records fetched from them.

#include "dm/passphrase.hpp"

#include "dm_crypto/passphrase_backup.hpp"
#include "dm_fixture.hpp"
#include "support/dm_service.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

// The user starts with no key at the service and no keyring is set, so service_.key_of("me") has a
// value only once an operation has published one.
class DmPassphrase : public StateTest {
 protected:
  DmPassphrase() {
    tls::reload_registry();
    tls::registry()->plain_http.insert(address());
    service_.add_user("me", "Me", "tok", std::nullopt);
    s->server.servers.set({entry(address(), auth("me", "tok"))});
  }
  [[nodiscard]] std::string address() const { return server_.address(); }
  // Writes straight into the state, as if the server had answered. An empty record means that the
  // server holds no key for the user.
  void fetched(const std::string& address, std::optional<models::DmKey> record) {
    s->dm.server_keys.update([&](auto& m) { m.insert_or_assign(address, std::move(record)); });
  }
  // Makes a real sealed backup of the named keys; value() throws if sealing fails.
  static std::string backup(std::string_view keys, std::string_view passphrase) {
    return dm_crypto::seal_with_passphrase(keyring_of(keys), passphrase).value();
  }
  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on_ui(std::move(task));
  }

  FakeServer server_{FakeServer::Options::plain()};
  FakeDmService service_{server_};
};

TEST_F(DmPassphrase, UnlockOpensTheSharedBackupPublishesWhereExplainedAndMarksTheRest) {
  // Sealed once and used for both servers, because sealing the same keyring again gives a
  // different text.
  const std::string shared = backup("K", "right");
  fetched(address(), models::DmKey{public_of('K'), shared});
  fetched("y.example", models::DmKey{public_of('K'), shared});
  // This backup has another passphrase, so unlocking with "right" cannot bring in key Z and the
  // server ends up in conflicts.
  fetched("z.example", models::DmKey{public_of('Z'), backup("Z", "other")});

  auto wrong = run(dm::unlock(s, "wrong"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "That passphrase doesn't match");
  // A failed attempt leaves the keyring unset.
  EXPECT_FALSE(s->dm.keyring.peek());

  ASSERT_TRUE(run(dm::unlock(s, "right")));
  EXPECT_EQ(s->dm.keyring.peek(), keyring_of("K"));
  EXPECT_EQ(s->dm.conflicts.peek(), (std::set<std::string>{"z.example"}));
  // The record for this address was put into the state alone, so a key found at the service must
  // come from unlock itself.
  const auto published = service_.key_of("me");
  ASSERT_TRUE(published);
  EXPECT_EQ(published->public_key, public_of('K'));
  EXPECT_EQ(dm_crypto::open_with_passphrase(published->backup, "right"), keyring_of("K")) << "a new backup";
  // The device remembers the very text it published.
  EXPECT_EQ(s->dm.local.peek().backup, published->backup);
}

TEST_F(DmPassphrase, UnlockKeepsThisDevicesKeysFirstAndNeedsABackup) {
  // Runs before any record is fetched, and gets the same message as a wrong passphrase.
  EXPECT_EQ(run(dm::unlock(s, "any")).error().message(), "That passphrase doesn't match")
      << "no backups at all";
  s->dm.keyring.set(keyring_of("D"));
  fetched(address(), std::nullopt);
  // The backup holds K then D while the device holds D. Merging keeps the device's order and
  // appends what is new: D stays first, K follows, and D is not repeated.
  fetched("y.example", models::DmKey{public_of('K'), backup("KD", "pw")});
  ASSERT_TRUE(run(dm::unlock(s, "pw")));
  EXPECT_EQ(s->dm.keyring.peek(), keyring_of("DK"));
  ASSERT_TRUE(service_.key_of("me"));
  EXPECT_EQ(service_.key_of("me")->public_key, public_of('D')) << "a server without a record is published to";
}

TEST_F(DmPassphrase, ResetPutsANewKeyFirstAndReplacesEveryServersKey) {
  s->dm.keyring.set(keyring_of("BA"));
  // The old record's backup text is not a valid backup, so the reset has to succeed without
  // opening it.
  fetched(address(), models::DmKey{public_of('Q'), "theirs"});
  s->dm.conflicts.set({address()});
  ASSERT_TRUE(run(dm::reset_identity(s, "fresh start")));
  // From B, A the keyring becomes new, B, A. The old keys stay so that older messages can still be
  // opened, and the new one in front is what gets published.
  const auto& keyring = s->dm.keyring.peek();
  ASSERT_TRUE(keyring);
  ASSERT_EQ(keyring->public_keys().size(), 3u);
  EXPECT_EQ(keyring->public_keys()[1], public_of('B'));
  EXPECT_EQ(keyring->public_keys()[2], public_of('A'));
  ASSERT_TRUE(service_.key_of("me"));
  EXPECT_EQ(service_.key_of("me")->public_key, keyring->public_keys()[0]);
  EXPECT_TRUE(s->dm.conflicts.peek().empty());
}

TEST_F(DmPassphrase, CreateMakesOneKeyAndReconcilesEachServer) {
  fetched(address(), std::nullopt);
  ASSERT_TRUE(run(dm::create_identity(s, "first passphrase")));
  const auto& keyring = s->dm.keyring.peek();
  ASSERT_TRUE(keyring);
  EXPECT_EQ(keyring->public_keys().size(), 1u);
  ASSERT_TRUE(service_.key_of("me"));
  EXPECT_EQ(service_.key_of("me")->public_key, keyring->public_keys()[0]);
  // The published backup gives back the same keyring, which is what another device needs to
  // unlock.
  EXPECT_EQ(dm_crypto::open_with_passphrase(service_.key_of("me")->backup, "first passphrase"), keyring);
}

}  // namespace
}  // namespace kestrune::testing
