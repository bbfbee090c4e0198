// Identity flows end to end, across the modules that each do one step: the
// DM keyring reaching the vault on the servers, a vault sync that brings or
// removes servers, an uploaded avatar, profile seeding and a restore from the
// recovery code. Every server is a fake identity server that checks the key
// login and keeps the sealed vault as a real one does.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "account/dm_key_store.hpp"
#include "account/dm_keys.hpp"
#include "account/profile.hpp"
#include "account/vault_sync.hpp"
#include "base/base64.hpp"
#include "identity/recovery.hpp"
#include "identity_flows/flow_fixture.hpp"
#include "state/dm_file.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using identity::VaultServer;
using state::ConnStatus;

models::UserEntry row(std::string id, std::optional<std::string> tagline = std::nullopt,
                      std::optional<std::string> bio = std::nullopt, bool has_avatar = false,
                      std::optional<std::string> id_name = std::nullopt) {
  models::UserEntry u;
  u.id = std::move(id);
  u.username = "name-" + u.id;
  u.tagline = std::move(tagline);
  u.bio = std::move(bio);
  u.has_avatar = has_avatar;
  u.id_name = std::move(id_name);
  return u;
}

std::vector<std::string> addresses(const std::vector<models::ServerEntry>& servers) {
  std::vector<std::string> out;
  for (const auto& e : servers) out.push_back(e.address);
  return out;
}

// ---- a new DM keyring reaches the vault on the identity's servers ----

TEST_F(FlowTest, ANewKeyringGoesUpToTheAwakeIdentityServerOnlyAndOnlyOnce) {
  IdentityServer asleep("srv-asleep");
  identity::VaultData before = vault_of(key_);
  before.servers[id_.address()] = VaultServer{"srv-1", true, false, 10};
  give_identity(before);
  s->server.servers.set(
      {identity_entry(id_, sign_in(id_, "me")), identity_entry(asleep, sign_in(asleep, "me-z"), true)});
  id_.hold(seal(before), 3);  // the server holds the vault as it was before the keyring
  LogCapture log;

  const dm_crypto::Keyring keyring = dm_crypto::Keyring::generate();
  ASSERT_TRUE(account::store_keyring(s, keyring, "backup-1"));
  ASSERT_TRUE(finish_tasks());

  EXPECT_EQ(vault().dm_keyring, keyring.to_json());
  EXPECT_GT(vault().dm_updated, 0);
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data, vault());

  const auto uploads = vault_uploads(id_);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("authorization"), "Bearer tok-me");
  EXPECT_EQ(parsed(uploads[0].body)["base_version"], 3) << "merged with the copy the server held";
  const auto uploaded = opened(uploads[0]);
  ASSERT_TRUE(uploaded) << "the uploaded blob opens with the vault key";
  EXPECT_EQ(uploaded->dm_keyring, keyring.to_json());
  EXPECT_EQ(*uploaded, vault());

  EXPECT_EQ(id_.count("GET", "/api/v1/identity/vault"), 1u);
  EXPECT_EQ(asleep.count("GET", "/api/v1/identity/vault"), 0u)
      << "an asleep server that is not open takes no part";
  EXPECT_EQ(asleep.count("PUT", "/api/v1/identity/vault"), 0u);
  expect_no_failure_logged(log);

  // The vault already holds this keyring: nothing is saved or synced.
  std::filesystem::remove(identity_file());
  ASSERT_TRUE(account::store_keyring(s, keyring, "backup-1"));
  ASSERT_TRUE(finish_tasks());
  EXPECT_EQ(id_.count("GET", "/api/v1/identity/vault"), 1u);
  EXPECT_EQ(vault_uploads(id_).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(identity_file()));
}

TEST_F(FlowTest, KeysFromAnotherDeviceArriveBySyncAndBothDevicesKeysGoBackUp) {
  const dm_crypto::Keyring mine = dm_crypto::Keyring::generate();
  const dm_crypto::Keyring theirs = dm_crypto::Keyring::generate();
  identity::VaultData local = vault_of(key_);
  local.servers[id_.address()] = VaultServer{"srv-1", true, false, 10};
  local.dm_keyring = mine.to_json();
  local.dm_updated = 100;
  give_identity(local);
  s->dm.keyring.set(mine);
  s->server.servers.set({identity_entry(id_, sign_in(id_, "me"))});
  identity::VaultData there = local;
  there.dm_keyring = theirs.to_json();
  there.dm_updated = 200;  // the other device's keyring is the newer one
  id_.hold(seal(there), 2);
  LogCapture log;

  auto synced = run(account::sync_vault(s, id_.address(), "tok-me"));
  ASSERT_TRUE(synced) << synced.error().message();
  ASSERT_TRUE(finish_tasks());

  // The newer keyring seals; this device's key stays so its messages still open.
  dm_crypto::Keyring both = theirs;
  both.merge(mine);
  EXPECT_EQ(s->dm.keyring.peek(), both);
  EXPECT_EQ(state::load_dm_local().keyring, both.to_json());
  EXPECT_EQ(vault().dm_keyring, both.to_json());
  EXPECT_EQ(vault().dm_updated, 200);
  const auto uploads = vault_uploads(id_);
  ASSERT_FALSE(uploads.empty());
  const auto uploaded = opened(uploads.back());
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->dm_keyring, both.to_json()) << "the server ends with both devices' keys";
  expect_no_failure_logged(log);
}

// ---- a sync whose server copy changes the server list ----

class SyncedServerList : public FlowTest {
 protected:
  SyncedServerList() {
    local_ = vault_of(key_);
    local_.servers[id_.address()] = VaultServer{"srv-1", true, false, 10};
  }
  // Gives the device the local vault and syncs with the signed-in server
  // `id_`, which holds `there`; the sync's own result must be success.
  void sync_with_copy(const identity::VaultData& there, std::vector<models::ServerEntry> more_saved = {}) {
    give_identity(local_);
    auth_ = sign_in(id_, "me");
    std::vector<models::ServerEntry> saved{identity_entry(id_, auth_)};
    saved.insert(saved.end(), more_saved.begin(), more_saved.end());
    s->server.servers.set(std::move(saved));
    id_.hold(seal(there), 5);
    auto synced = run(account::sync_vault(s, id_.address(), auth_.token));
    ASSERT_TRUE(synced) << synced.error().message();
    ASSERT_TRUE(finish_tasks());
  }
  identity::VaultData local_;
  models::AuthResponse auth_;
};

TEST_F(SyncedServerList, ANewServerInTheCopyIsAddedSignedInToAndSynced) {
  IdentityServer b("srv-b");
  b.add_account(key_.public_key_hex(), "me-b");
  identity::VaultData there = local_;
  there.servers[b.address()] = VaultServer{"srv-b", true, false, 20};
  LogCapture log;
  sync_with_copy(there);

  // Appended behind the saved entries, an identity account, with the sign-in b gave.
  const auto& servers = s->server.servers.peek();
  ASSERT_EQ(addresses(servers), (std::vector<std::string>{id_.address(), b.address()}));
  EXPECT_TRUE(servers[1].identity);
  EXPECT_FALSE(servers[1].asleep);
  EXPECT_EQ(servers[1].auth, auth("me-b", "tok-me-b"));
  ASSERT_EQ(b.logins().size(), 1u);
  EXPECT_TRUE(b.logins()[0].verified) << "signed with the identity key for b's id and certificate";
  EXPECT_FALSE(b.logins()[0].body.contains("username")) << "a login, never a registration";

  // Then the vault goes to b with b's own token: b held no copy.
  const auto uploads = vault_uploads(b);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("authorization"), "Bearer tok-me-b");
  EXPECT_EQ(parsed(uploads[0].body)["base_version"], 0);
  const auto uploaded = opened(uploads[0]);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(*uploaded, there);

  EXPECT_EQ(vault(), there);
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data, there);
  EXPECT_TRUE(vault_uploads(id_).empty()) << "the copy on the first server already was the merged vault";
  expect_no_failure_logged(log);
}

TEST_F(SyncedServerList, ATombstoneInTheCopyRemovesAServerThatIsNeitherOpenNorInVoice) {
  IdentityServer c("srv-c");  // pins its certificate, as a visited server has
  local_.servers[c.address()] = VaultServer{"srv-c", true, false, 10};
  identity::VaultData there = local_;
  there.servers[c.address()] = VaultServer{"srv-c", true, true, 20};
  const models::ServerEntry password_server = entry("pw.example", auth("me-pw"));
  s->server.active_server.set(id_.address());
  s->server.conn_statuses.set({{id_.address(), ConnStatus::Connected},
                               {c.address(), ConnStatus::Connected},
                               {"pw.example", ConnStatus::Connected}});
  ASSERT_TRUE(tls::pinned_fingerprint(c.address()));
  sync_with_copy(there, {identity_entry(c, auth("me-c", "tok-c")), password_server});

  EXPECT_EQ(addresses(s->server.servers.peek()), (std::vector<std::string>{id_.address(), "pw.example"}));
  EXPECT_FALSE(s->server.conn_statuses.peek().contains(c.address()));
  EXPECT_EQ(s->server.conn_statuses.peek().size(), 2u);
  EXPECT_FALSE(tls::pinned_fingerprint(c.address())) << "its certificate is forgotten with it";
  EXPECT_TRUE(tls::pinned_fingerprint(id_.address()));
  EXPECT_TRUE(vault().servers.at(c.address()).removed);
  EXPECT_TRUE(c.server().requests().empty());
  EXPECT_TRUE(vault_uploads(id_).empty());
}

// ---- an avatar uploaded on one identity server ----

TEST_F(FlowTest, AnUploadedAvatarComesBackIntoTheIdentityAndGoesToTheOtherServers) {
  IdentityServer b("srv-b");
  identity::VaultData with_tagline = vault_of(key_);
  with_tagline.profile.tagline = "t";
  with_tagline.profile.updated = 100;
  give_identity(with_tagline);
  s->server.servers.set({identity_entry(id_, sign_in(id_, "me")), identity_entry(b, sign_in(b, "me-b"))});
  // Only an image is taken back into the identity: a PNG by its signature.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "NEW";
  id_.set_avatar(png);
  b.set_avatar(std::nullopt);
  LogCapture log;

  run(account::avatar_uploaded(s, id_.address(), "me"));
  ASSERT_TRUE(finish_tasks());

  // Fetched back without authorisation, as the server keeps it.
  const auto fetches = id_.requests_to("GET", "/api/v1/users/me/avatar");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_FALSE(fetches[0].header("authorization"));
  EXPECT_EQ(vault().profile.avatar, base::base64::encode(png));
  EXPECT_GT(vault().profile.updated, 100);
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data.profile, vault().profile);

  // Only the avatar changed, so b gets only the avatar; the uploading server gets nothing.
  EXPECT_TRUE(id_.profile_requests().empty());
  const auto pushed = b.profile_requests();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].path, "/api/v1/me/avatar");
  EXPECT_EQ(pushed[0].header("authorization"), "Bearer tok-me-b");
  const auto parts = pushed[0].multipart();
  ASSERT_TRUE(parts && parts->size() == 1u);
  EXPECT_EQ((*parts)[0].body, png);

  // And the changed vault goes to both identity servers.
  for (IdentityServer* server : {&id_, &b}) {
    const auto uploads = vault_uploads(*server);
    ASSERT_EQ(uploads.size(), 1u) << server->address();
    const auto uploaded = opened(uploads[0]);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->profile, vault().profile);
  }
  expect_no_failure_logged(log);
}

// ---- seeding the profile from and to the servers ----

TEST_F(FlowTest, SeedingFillsTheIdentitysGapsFromAServerAndTheServersGapsFromTheIdentity) {
  IdentityServer asleep("srv-z"), b("srv-b");
  give_identity();  // the ID name "al", no tagline, bio or avatar
  const auto auth_a = sign_in(id_, "me");
  const auto auth_b = sign_in(b, "me-b");
  // First in the list but asleep and not open: it is never asked.
  s->server.servers.set({identity_entry(asleep, auth("me-z", "tok-z"), true), identity_entry(id_, auth_a),
                         identity_entry(b, auth_b)});
  id_.set_users({row("me", std::nullopt, "", false, "al")});
  // Another member's row first: only the user's own row counts.
  b.set_users({row("someone", "not mine", "nor this", true, "x"),
               row("me-b", "from b", "b's bio", true, "old name")});
  asleep.set_avatar("Z-PNG");
  id_.set_avatar(std::nullopt);
  b.set_avatar("B-PNG");
  LogCapture log;

  account::seed_profile(s);
  ASSERT_TRUE(finish_tasks());

  const identity::Profile& profile = vault().profile;
  EXPECT_EQ(profile.username, "al") << "the ID name is never taken from a server";
  EXPECT_EQ(profile.tagline, "from b");
  EXPECT_EQ(profile.bio, "b's bio");
  EXPECT_EQ(profile.avatar, base::base64::encode(std::string_view("B-PNG")));
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data.profile, profile);
  EXPECT_NE(log.text().find("identity: took profile details from " + b.address() + " into the Kestrune ID"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("took profile details from " + id_.address()), std::string::npos);

  // Giving: the first server lacks text and avatar but has the name; b lacks only the name.
  const auto to_a = id_.profile_requests();
  ASSERT_EQ(to_a.size(), 2u);
  EXPECT_EQ(parsed(to_a[0].body), (nlohmann::json{{"tagline", "from b"}, {"bio", "b's bio"}}));
  EXPECT_EQ(to_a[1].path, "/api/v1/me/avatar");
  const auto to_b = b.profile_requests();
  ASSERT_EQ(to_b.size(), 1u);
  EXPECT_EQ(to_b[0].method, "PATCH");
  EXPECT_EQ(parsed(to_b[0].body), (nlohmann::json{{"id_name", "al"}}));
  EXPECT_EQ(to_b[0].header("authorization"), "Bearer tok-me-b");

  EXPECT_TRUE(asleep.server().requests().empty());
  // Seeding ends with a vault sync with every awake identity server.
  EXPECT_EQ(vault_uploads(id_).size(), 1u);
  EXPECT_EQ(vault_uploads(b).size(), 1u);
  expect_no_failure_logged(log);
}

// ---- restoring from the recovery code ----

TEST_F(FlowTest, ARestoreSignsInToTheVaultsOtherServerAndAdoptsItsDmKeys) {
  const std::string code = identity::new_recovery_code();
  const auto keys = identity::recovery_from_code(code);
  ASSERT_TRUE(keys);
  IdentityServer b("srv-b");
  id_.add_account(keys->signing.public_key_hex(), "me");
  b.add_account(key_.public_key_hex(), "me-b");

  const dm_crypto::Keyring keyring = dm_crypto::Keyring::generate();
  identity::VaultData stored = vault_of(key_);
  stored.recovery_key = keys->signing.public_key_hex();
  stored.servers[b.address()] = VaultServer{"srv-b", true, false, 7};
  stored.dm_keyring = keyring.to_json();
  stored.dm_updated = 7;
  id_.hold(seal(stored, keys->vault_key), 4);
  LogCapture log;

  auto restored = run(account::restore(s, id_.address(), code));
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_TRUE(finish_tasks());

  // The vault's keyring is the device's, in memory and in "dms.json", with a
  // backup that this identity opens to the same keys.
  EXPECT_EQ(s->dm.keyring.peek(), keyring);
  const models::DmLocal on_disk = state::load_dm_local();
  EXPECT_EQ(on_disk, s->dm.local.peek());
  EXPECT_EQ(on_disk.keyring, keyring.to_json());
  ASSERT_TRUE(on_disk.backup);
  EXPECT_EQ(account::open_dm_backup(s->account.identity.peek(), *on_disk.backup), keyring);

  // b was signed in to with the identity key and got the vault.
  std::map<std::string, models::ServerEntry> listed;
  for (const auto& e : s->server.servers.peek()) listed.emplace(e.address, e);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(listed.at(id_.address()).auth) << "the restoring server's sign-in is the caller's to save";
  EXPECT_EQ(listed.at(b.address()).auth, auth("me-b", "tok-me-b"));
  EXPECT_TRUE(listed.at(b.address()).identity);
  ASSERT_EQ(b.logins().size(), 1u);
  EXPECT_TRUE(b.logins()[0].verified);
  const auto uploads = vault_uploads(b);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("authorization"), "Bearer tok-me-b");
  const auto uploaded = opened(uploads[0], keys->vault_key);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->dm_keyring, keyring.to_json());
  EXPECT_EQ(uploaded->servers.at(id_.address()).server_id, "srv-1") << "the restoring server is recorded";
  EXPECT_EQ(*uploaded, vault());
  expect_no_failure_logged(log);
}

}  // namespace
}  // namespace kestrune::testing
