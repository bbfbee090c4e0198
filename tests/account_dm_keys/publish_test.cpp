// Keeping each server's DM key record in step with this device's keyring:
// storing, publishing, reconciling, replacing and healing, against a fake
// server, and the bookkeeping the key screens read.

#include "account/dm_key_store.hpp"
#include "account/dm_keys.hpp"
#include "account_dm_keys/key_fixture.hpp"
#include "state/dm_file.hpp"

namespace kestrune::testing {
namespace {

using models::DmKey;

const std::string kConflictText =
    "Home holds a different DM key for you — resolve it with the banner at the top of Direct Messages";

// Gives the server the label "Home", which the user-facing error texts show in place of its
// address.
class KeyPublishing : public KeyServerTest {
 protected:
  KeyPublishing() { s->dm.server_labels.set({{address(), "Home"}}); }
};

// ---- reconcile ----

TEST_F(KeyPublishing, ACurrentKeyOnlyClearsTheConflictMark) {
  // In "AB" A is the current key and B an older one.
  hold(keyring_of("AB"), "bk");
  // The record's backup differs from this device's "bk", yet nothing is uploaded: a matching
  // public key is enough for the record to count as current.
  fetched(DmKey{public_of('A'), "theirs"});
  s->dm.conflicts.set({address()});
  EXPECT_TRUE(run(account::reconcile_server(s, address())));
  EXPECT_TRUE(s->dm.conflicts.peek().empty());
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(s->dm.server_keys.peek().at(address()), (DmKey{public_of('A'), "theirs"}));
}

// B is in this device's keyring but no longer first, so the server is merely behind and may be
// overwritten. An empty record means the server was asked and holds no key, which is handled the
// same way.
TEST_F(KeyPublishing, AnOlderKeyOrNoRecordMovesTheServerToTheCurrentKey) {
  const std::optional<DmKey> cases[] = {DmKey{public_of('B'), "old"}, std::nullopt};
  for (const auto& record : cases) {
    SCOPED_TRACE(record ? "older key" : "no record");
    hold(keyring_of("AB"), "bk");
    fetched(record);
    s->dm.conflicts.set({address()});
    s->dm.publish_errors.set({{address(), "earlier failure"}});
    // The fake server keeps the requests of both rounds, so each round counts from here.
    const auto before = uploads().size();

    EXPECT_TRUE(run(account::reconcile_server(s, address())));
    ASSERT_EQ(uploads().size(), before + 1);
    EXPECT_EQ(uploads().back(), upload(public_of('A'), "bk"));
    // The fake server still answers GET with "null", so this entry comes from the upload itself
    // and not from fetching the record again.
    EXPECT_EQ(s->dm.server_keys.peek().at(address()), (DmKey{public_of('A'), "bk"}));
    EXPECT_TRUE(s->dm.conflicts.peek().empty());
    EXPECT_TRUE(s->dm.publish_errors.peek().empty());
  }
}

// The server's C is not in the keyring, but its backup opens with this identity's vault key and so
// proves that the key is the user's own. A merged with CD gives ACD. A stays first, so A is
// published and not C.
TEST_F(KeyPublishing, AForeignKeyWithThisIdentitysBackupIsMergedStoredAndPublished) {
  s->account.identity.set(identity_with("5a", keyring_of("A").to_json()));
  hold(keyring_of("A"), "bk");
  const auto theirs = account::dm_backup_for(s->account.identity.peek(), keyring_of("CD"));
  ASSERT_TRUE(theirs);
  fetched(DmKey{public_of('C'), *theirs});
  s->dm.messages.set({{"peer", {state::DmMsg{}}}});

  EXPECT_TRUE(run(account::reconcile_server(s, address())));
  const auto merged = keyring_of("ACD");  // this device's keys keep their places
  EXPECT_EQ(s->dm.keyring.peek(), merged);
  EXPECT_EQ(s->dm.local.peek().keyring, merged.to_json());
  EXPECT_TRUE(s->dm.messages.peek().empty()) << "histories are opened again with the new keys";
  const auto backup = s->dm.local.peek().backup.value_or("");
  // The backup has to be made anew, since the old one does not cover the added keys C and D.
  EXPECT_NE(backup, "bk");
  EXPECT_EQ(account::open_dm_backup(s->account.identity.peek(), backup), merged) << "a new vault-key backup";
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0], upload(public_of('A'), backup));
  EXPECT_EQ(s->account.identity.peek()->data.dm_keyring, merged.to_json());
  EXPECT_GT(s->account.identity.peek()->data.dm_updated, 0);
  EXPECT_EQ(identity::load(), s->account.identity.peek()) << "identity.json holds the merged keyring";
  EXPECT_TRUE(s->dm.conflicts.peek().empty());
}

// Each backup fails to open for its own reason: a passphrase backup, one sealed for another
// identity, and none at all. The foreign key might then belong to someone else's keyring, so it is
// neither merged nor overwritten, and the choice is left to the user.
TEST_F(KeyPublishing, AKeyThatNoBackupExplainsIsAConflict) {
  s->account.identity.set(identity_with("5a"));
  const auto other_identity = account::dm_backup_for(identity_with("6b"), keyring_of("C"));
  const std::string backups[] = {"01" + std::string(200, 'a'), other_identity.value_or("02"), ""};
  for (const std::string& backup : backups) {
    SCOPED_TRACE(backup);
    hold(keyring_of("A"), "bk");
    fetched(DmKey{public_of('C'), backup});
    auto result = run(account::reconcile_server(s, address()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), kConflictText);
    EXPECT_EQ(s->dm.conflicts.peek(), std::set<std::string>{address()});
    EXPECT_EQ(s->dm.keyring.peek(), keyring_of("A"));
  }
  // Checked after the loop, so it covers the three rounds together.
  EXPECT_TRUE(uploads().empty());
}

// Having nothing to publish counts as success, not as an error. The keyring and its backup are
// both needed, because an upload carries the two together.
TEST_F(KeyPublishing, WithoutALocalBackupOrKeyringNothingIsEverPublished) {
  fetched(std::nullopt);
  EXPECT_TRUE(run(account::reconcile_server(s, address())));  // no keyring
  run(account::replace_server_key(s, address()));
  hold(keyring_of("A"), std::nullopt);
  EXPECT_TRUE(run(account::reconcile_server(s, address())));
  run(account::replace_server_key(s, address()));
  // An absent entry is not the same as an empty one. Empty means the server was asked and has no
  // key, which leads to an upload; absent means its record is unknown, and uploading could
  // overwrite a key nobody has looked at.
  s->dm.server_keys.set({});
  hold(keyring_of("A"), "bk");
  EXPECT_TRUE(run(account::reconcile_server(s, address()))) << "a record never fetched";
  EXPECT_TRUE(uploads().empty());
}

// ---- publish and replace ----

TEST_F(KeyPublishing, AFailedPublishIsLoggedRecordedAndWorded) {
  server_.route("PUT", "/api/v1/dm/keys/me", Reply::status_only(500));
  LogCapture log;
  // One failure is worded three ways: the returned error names the server by its label,
  // publish_errors keeps the bare reason, and the log names the address.
  auto result = run(account::publish(s, address(), "bk", keyring_of("A")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Couldn't publish your DM key to Home: dm key publish failed: 500 Internal Server Error");
  EXPECT_EQ(s->dm.publish_errors.peek().at(address()), "dm key publish failed: 500 Internal Server Error");
  // A failed upload leaves no record behind, so the server does not pass for one holding the key.
  EXPECT_FALSE(s->dm.server_keys.peek().contains(address()));
  EXPECT_NE(log.text().find("dm: publishing key to " + address() + " failed: dm key publish failed: 500"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("kestrune_client::dm"), std::string::npos);
}

// The entry has no login, and this is found out before a request is sent or a mark is changed. The
// conflict mark stays, and no publish error is recorded.
TEST_F(KeyPublishing, ASignedOutServerIsNotLoggedInAndNothingChanges) {
  s->server.servers.set({entry(address())});
  s->dm.conflicts.set({address()});
  auto result = run(account::publish(s, address(), "bk", keyring_of("A")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Not logged in");
  EXPECT_EQ(s->dm.conflicts.peek(), std::set<std::string>{address()});
  EXPECT_TRUE(s->dm.publish_errors.peek().empty());
  EXPECT_TRUE(server_.requests().empty());
}

// A reconcile would report this foreign key as a conflict. Replacing uploads A over it without
// needing the other backup to open, and the success clears the mark.
TEST_F(KeyPublishing, ReplacingOverwritesAConflictingKey) {
  hold(keyring_of("A"), "bk");
  fetched(DmKey{public_of('C'), "theirs"});
  s->dm.conflicts.set({address()});
  run(account::replace_server_key(s, address()));
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0], upload(public_of('A'), "bk"));
  EXPECT_TRUE(s->dm.conflicts.peek().empty());
}

// ---- store and adopt ----

TEST_F(KeyPublishing, StoringTheVaultsOwnKeyringSavesNoIdentity) {
  // The vault already holds keyring A, so the identity needs no change: no file is written and
  // dm_updated stays 0. The DM state and "dms.json" are still stored.
  s->account.identity.set(identity_with("5a", keyring_of("A").to_json()));
  s->dm.messages.set({{"peer", {state::DmMsg{}}}});
  // This mark has to go together with the messages, or the emptied histories would still count as
  // loaded.
  s->dm.history_loaded.set({"peer"});
  ASSERT_TRUE(account::store_keyring(s, keyring_of("A"), "bk"));
  EXPECT_TRUE(s->dm.messages.peek().empty());
  EXPECT_TRUE(s->dm.history_loaded.peek().empty());
  EXPECT_FALSE(identity_file_exists());
  EXPECT_EQ(s->account.identity.peek()->data.dm_updated, 0);
  // Read back from disk, so this checks the file and not just the state in memory.
  const auto saved = state::load_dm_local();
  EXPECT_EQ(saved.keyring, keyring_of("A").to_json());
  EXPECT_EQ(saved.backup, "bk");

  // Without an identity the keyring goes to the DM state and "dms.json" only.
  s->account.identity.set(std::nullopt);
  ASSERT_TRUE(account::store_keyring(s, keyring_of("B"), "bk2"));
  EXPECT_EQ(s->dm.keyring.peek(), keyring_of("B"));
  EXPECT_EQ(state::load_dm_local().backup, "bk2");
  EXPECT_FALSE(identity_file_exists());
}

TEST_F(KeyPublishing, StoringAnotherKeyringWritesItIntoTheVault) {
  s->account.identity.set(identity_with("5a"));
  // Taken before the store, so dm_updated can't be smaller; it may be equal when both fall in the
  // same millisecond.
  const auto before = identity::now_ms();
  ASSERT_TRUE(account::store_keyring(s, keyring_of("BA"), "bk"));
  const auto& vault = s->account.identity.peek()->data;
  EXPECT_EQ(vault.dm_keyring, keyring_of("BA").to_json());
  EXPECT_GE(vault.dm_updated, before);
  EXPECT_EQ(identity::load(), s->account.identity.peek());
}

// A keyring that "dms.json" cannot take would be gone at the next start: it
// is not made this device's, not put into the vault and not published.
TEST_F(KeyPublishing, AKeyringThatCannotBeSavedIsNeitherKeptNorPublished) {
  s->account.identity.set(identity_with("5a", keyring_of("A").to_json()));
  hold(keyring_of("A"), "bk");
  s->dm.messages.set({{"peer", {state::DmMsg{}}}});
  const auto theirs = account::dm_backup_for(s->account.identity.peek(), keyring_of("CD"));
  ASSERT_TRUE(theirs);
  fetched(DmKey{public_of('C'), *theirs});
  // A directory stands where the temporary file would be written, so it can't be opened as a file,
  // and the entry inside keeps a plain remove from clearing it away.
  std::filesystem::create_directories(dir_.path() / "dms.json.tmp" / "blocker");  // a full disk, in effect
  LogCapture log;
  // Run after the reconcile and again after the direct calls, as each path must save first and
  // change memory, vault and server only afterwards.
  auto unchanged = [&] {
    EXPECT_EQ(s->dm.keyring.peek(), keyring_of("A"));
    EXPECT_EQ(s->dm.local.peek().keyring, keyring_of("A").to_json());
    EXPECT_EQ(s->dm.local.peek().backup, "bk");
    EXPECT_EQ(s->account.identity.peek()->data.dm_keyring, keyring_of("A").to_json());
    EXPECT_EQ(s->dm.messages.peek().size(), 1u);
    EXPECT_FALSE(identity_file_exists());
    EXPECT_TRUE(uploads().empty());
  };

  // The backup opens, so without the blocked file this would merge to ACD and publish, as in the
  // merge test above. Here the failed save is the result, not a conflict.
  auto reconciled = run(account::reconcile_server(s, address()));
  ASSERT_FALSE(reconciled);
  EXPECT_TRUE(reconciled.error().message().starts_with("Couldn't save your DM keys: "))
      << reconciled.error().message();
  unchanged();

  EXPECT_FALSE(account::store_keyring(s, keyring_of("B"), "bk2"));
  EXPECT_FALSE(account::adopt_keyring(s, keyring_of("B"), "bk2"));
  // Lets background work finish first, so that a late upload would show in the check below.
  ASSERT_TRUE(finish_tasks());
  unchanged();
  EXPECT_NE(log.text().find("dm: couldn't save dms.json: "), std::string::npos) << log.text();
}

TEST_F(KeyPublishing, AdoptingReconcilesEveryKnownServerInTheRoot) {
  FakeServer second{FakeServer::Options::plain()};
  tls::registry()->plain_http.insert(second.address());
  // An upload to this server would fail with 503 and leave a publish error, but the conflict is
  // found before one is tried.
  second.route("PUT", "/api/v1/dm/keys/me", Reply::status_only(503));
  s->server.servers.set({entry(address(), auth("me")), entry(second.address(), auth("me"))});
  s->dm.server_keys.set({{address(), std::nullopt}, {second.address(), DmKey{public_of('C'), ""}}});
  // Only connected servers can be listed as unpublished, so without these links the last check
  // would pass for the wrong reason.
  s->dm.link_status.set(
      {{address(), state::LinkStatus::Connected}, {second.address(), state::LinkStatus::Connected}});

  ASSERT_TRUE(account::adopt_keyring(s, keyring_of("A"), "bk"));
  // Adopting returns before the servers are reconciled; their tasks have to end before the results
  // are read.
  ASSERT_TRUE(finish_tasks());
  EXPECT_EQ(uploads(), std::vector<nlohmann::json>{upload(public_of('A'), "bk")});
  // The second server's foreign key and unopenable backup make a conflict, not an upload.
  EXPECT_TRUE(s->dm.conflicts.peek().contains(second.address()));
  // The first server now has the current key, and the second is left out because of its conflict.
  EXPECT_TRUE(account::unpublished_servers(s).empty());
}

// ---- heal ----

TEST_F(KeyPublishing, HealingReloadsTheServerAndTellsWhetherThePeersKeyChanged) {
  auto peer = [](std::optional<std::string> key) {
    auto user = server_user("u1");
    user.dm_public_key = std::move(key);
    return user;
  };
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::vector<models::UserEntry> users;
    std::optional<std::string> error;
  };
  const std::string changed = "name-u1's encryption key changed — check the warning above, then send again";
  // A missing error means success. A key that appears where there was none counts as changed, just
  // like a replaced one. When the peer has left the list, the text says "Their" although the old
  // list still had the name, so the name is looked up after the reload.
  const Case cases[] = {
      {"same key", public_of('C'), {peer(public_of('C'))}, std::nullopt},
      {"no key before or after", std::nullopt, {peer(std::nullopt)}, std::nullopt},
      {"another key", public_of('C'), {peer(public_of('D'))}, changed},
      {"a key appeared", std::nullopt, {peer(public_of('D'))}, changed},
      {"the peer is gone",
       public_of('C'),
       {server_user("u2")},
       "Their's encryption key changed — check the warning above, then send again"},
  };
  hold(keyring_of("A"), "bk");
  // The server's record matches this device's key, so reconciling succeeds without an upload and
  // the peer's key alone decides each result.
  serve_record(DmKey{public_of('A'), "bk"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s->dm.peers.set({{address(), {state::DmPeer{"u1", "name-u1", c.before, false}}}});
    // Emptied in each round, so the record checked below must have been fetched by this call.
    s->dm.server_keys.set({});
    serve_users(c.users);
    auto result = run(account::heal_keys(s, {address(), "u1"}));
    // Turns success into an empty optional, so both outcomes compare with the case's error in one
    // step.
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error().message()), c.error);
    EXPECT_EQ(s->dm.peers.peek().at(address()).size(), c.users.size()) << "the user list is replaced";
    EXPECT_EQ(s->dm.server_keys.peek().at(address()), (DmKey{public_of('A'), "bk"}));
  }
  EXPECT_TRUE(uploads().empty());
}

TEST_F(KeyPublishing, HealingFailsWhenTheKeysCannotBeReloaded) {
  hold(keyring_of("A"), "bk");
  server_.route("GET", "/api/v1/users", Reply::status_only(500));
  auto users_failed = run(account::heal_keys(s, {address(), "u1"}));
  ASSERT_FALSE(users_failed);
  EXPECT_TRUE(users_failed.error().message().starts_with("Couldn't reload keys: "))
      << users_failed.error().message();

  // The user list loads again, which leaves the key record as the only request that fails.
  serve_users({});
  server_.route("GET", "/api/v1/dm/keys/me", Reply::status_only(404));
  auto record_failed = run(account::heal_keys(s, {address(), "u1"}));
  ASSERT_FALSE(record_failed);
  EXPECT_EQ(record_failed.error().message(), "Couldn't reload keys: dm key fetch failed: 404 Not Found");

  // A conflict found while reloading is the result.
  serve_record(DmKey{public_of('C'), ""});
  // C is not in the keyring and its empty backup can't be opened. The conflict's own text comes
  // back, without the "Couldn't reload keys" prefix, because the reload itself worked.
  auto conflict = run(account::heal_keys(s, {address(), "u1"}));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(), kConflictText);

  // With no server entry there is no login to use, so the error is the same as for a signed-out
  // server.
  s->server.servers.set({});
  EXPECT_EQ(run(account::heal_keys(s, {address(), "u1"})).error().message(), "Not logged in");
}

// ---- what the screens read ----

TEST_F(KeyPublishing, UnpublishedServersAreConnectedUnconflictedAndLackTheCurrentKey) {
  using state::LinkStatus;
  const std::string own = public_of('A');
  // Only the first two qualify: "b.example" has no key and "a.example" has the older B. Each of
  // the others misses one condition: "current" holds the right key, "connecting" and
  // "disconnected" are not connected, "conflicted" is marked, and "no link" has no link status.
  s->dm.server_keys.set({
      {"b.example", std::nullopt},
      {"a.example", DmKey{public_of('B'), "x"}},
      {"current", DmKey{own, "x"}},
      {"connecting", std::nullopt},
      {"disconnected", std::nullopt},
      {"conflicted", DmKey{public_of('C'), "x"}},
      {"no link", std::nullopt},
  });
  s->dm.link_status.set({{"b.example", LinkStatus::Connected},
                         {"a.example", LinkStatus::Connected},
                         {"current", LinkStatus::Connected},
                         {"connecting", LinkStatus::Connecting},
                         {"disconnected", LinkStatus::Disconnected},
                         {"conflicted", LinkStatus::Connected}});
  s->dm.conflicts.set({"conflicted"});
  s->dm.publish_errors.set({{"b.example", "refused"}});
  // The servers are already set up as for the check below, so the missing keyring alone empties
  // the list.
  EXPECT_TRUE(account::unpublished_servers(s).empty()) << "no keyring";

  hold(keyring_of("AB"), "bk");
  // The result is in address order, and a publish error is added only where one was recorded.
  const std::vector<account::UnpublishedServer> expected = {{"a.example", std::nullopt},
                                                            {"b.example", "refused"}};
  EXPECT_EQ(account::unpublished_servers(s), expected);
}

TEST(ServerBackups, GroupsServersByBackupMostHeldFirst) {
  const std::map<std::string, std::optional<DmKey>> server_keys = {
      {"a", DmKey{"k1", "lonely"}}, {"b", DmKey{"k2", "shared"}}, {"c", std::nullopt},
      {"d", DmKey{"k3", "shared"}}, {"e", DmKey{"k4", ""}},
  };
  // Servers are grouped by backup text alone: "b" and "d" share one although their keys k2 and k3
  // differ. "c" has no record and is left out, while "e" has a record with an empty backup and
  // forms a group of its own.
  const std::vector<account::ServerBackup> expected = {
      {"shared", {"b", "d"}},
      {"lonely", {"a"}},
      {"", {"e"}},
  };
  EXPECT_EQ(account::server_backups(server_keys), expected);
  EXPECT_TRUE(account::server_backups({}).empty());
}

}  // namespace
}  // namespace kestrune::testing
