// The vault's server list and the saved list kept in step: noting the saved
// list into the vault, applying the vault to the saved list with its logins,
// and the identity-server lookup.

#include <algorithm>
#include <functional>

#include "account/server_list.hpp"
#include "account_login/login_fixture.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using identity::VaultServer;
using state::ConnStatus;

// Checks the two directions between the saved list in s->server.servers and the servers map of the
// vault, plus the lookup of identity servers in the list. Most tests put a vault in with
// give_identity, set the saved list, make one call and then compare the list, the vault or the
// requests that reached the fake server id_. apply_servers changes the list before it returns,
// while its logins run as tasks, so tests wait with finish_tasks before they look at sign-ins or
// requests.
models::ServerEntry saved(std::string address, bool identity = false,
                          std::optional<models::AuthResponse> signed_in = std::nullopt) {
  models::ServerEntry e = entry(std::move(address), std::move(signed_in));
  e.identity = identity;
  return e;
}

// Keeps the order of the list, so a comparison also shows that removing entries does not reorder
// the rest.
std::vector<std::string> addresses(const std::vector<models::ServerEntry>& servers) {
  std::vector<std::string> out;
  for (const auto& e : servers) out.push_back(e.address);
  return out;
}

// The lookup needs both a matching address and the identity flag: "pw" matches without the flag,
// "elsewhere" has no entry, and both give false.
TEST(IsIdentityServer, OnlyAListedEntryMarkedAsIdentity) {
  const std::vector<models::ServerEntry> servers = {saved("pw"), saved("id", true)};
  EXPECT_TRUE(account::is_identity_server(servers, "id"));
  EXPECT_FALSE(account::is_identity_server(servers, "pw"));
  EXPECT_FALSE(account::is_identity_server(servers, "elsewhere"));
}

// ---- saved list into the vault ----

class NoteServerList : public IdentityTest {};

TEST_F(NoteServerList, StampsPresentServersAndTombstonesDroppedOnesWithOneStamp) {
  s->server.servers.set({saved("keep")});
  // Without an identity there is no vault to note into, and the call must not create one.
  account::note_server_list(s);
  EXPECT_FALSE(s->account.identity.peek()) << "nothing without an identity";

  identity::VaultData vault = vault_of(key_);
  vault.servers = {
      {"keep", VaultServer{"k", true, false, 10}},               // listed, up to date: untouched
      {"gone", VaultServer{"g", true, false, 10}},               // no longer listed
      {"back", VaultServer{"b", false, true, 10}},               // a tombstone listed again
      {"zero", VaultServer{std::nullopt, false, false, 0}},      // never stamped
      {"upgrade", VaultServer{std::nullopt, false, false, 10}},  // listed as an identity server now
      {"buried", VaultServer{"x", false, true, 10}},             // an old tombstone stays as it is
  };
  give_identity(vault);
  // "gone" and "buried" are both left out of this list, but only "gone" is still live in the
  // vault, so only it changes. "new" is the one address the vault does not have yet.
  s->server.servers.set(
      {saved("keep"), saved("back"), saved("zero"), saved("upgrade", true), saved("new", true)});
  const auto before = identity::now_ms();
  account::note_server_list(s);

  const auto& noted = this->vault().servers;
  // The stamp is read from one changed entry and expected in the others, which holds only if a
  // call takes the time once for all of them.
  const std::int64_t now = noted.at("gone").updated;
  EXPECT_GE(now, before);
  EXPECT_EQ(noted.at("keep"), (VaultServer{"k", true, false, 10}))
      << "a list without identity never clears it";
  // A tombstone keeps the server id and the identity flag; only the removed flag and the stamp
  // change.
  EXPECT_EQ(noted.at("gone"), (VaultServer{"g", true, true, now}));
  EXPECT_EQ(noted.at("back"), (VaultServer{"b", false, false, now}));
  EXPECT_EQ(noted.at("zero"), (VaultServer{std::nullopt, false, false, now}));
  // The identity flag moves one way here: an identity entry in the list raises it from false to
  // true, while "keep" above stays true against a list entry without it.
  EXPECT_EQ(noted.at("upgrade"), (VaultServer{std::nullopt, true, false, now}));
  EXPECT_EQ(noted.at("new"), (VaultServer{std::nullopt, true, false, now}));
  EXPECT_EQ(noted.at("buried"), (VaultServer{"x", false, true, 10}));
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data, this->vault());

  // The same list again changes and writes nothing.
  std::filesystem::remove(identity_file());
  // With the file deleted, its absence after the second call proves that nothing was written, and
  // the equal vault shows that no stamp moved.
  const auto noted_once = this->vault();
  account::note_server_list(s);
  EXPECT_EQ(this->vault(), noted_once);
  EXPECT_FALSE(std::filesystem::exists(identity_file()));
}

// ---- the vault into the saved list ----

class ApplyServers : public IdentityTest {
 protected:
  // Registers the public half of key_ as account "me", so that a login with the key from the vault
  // finds an account.
  ApplyServers() { id_.add_account(key_.public_key_hex(), "me"); }
  // The vault knows the fake server as an identity server (or not).
  void vault_knows_server(bool identity, std::optional<std::string> server_id = "srv-1") {
    identity::VaultData vault = vault_of(key_);
    vault.servers[id_.address()] = VaultServer{std::move(server_id), identity, false, 10};
    give_identity(vault);
  }
};

TEST_F(ApplyServers, AddsAVaultServerAndLogsInToItInTheBackground) {
  vault_knows_server(true);
  account::apply_servers(s, std::nullopt);
  ASSERT_EQ(s->server.servers.peek().size(), 1u);
  // Read before finish_tasks, because the login later fills in the auth of this same entry.
  models::ServerEntry added = s->server.servers.peek()[0];
  EXPECT_EQ(added, saved(id_.address(), true)) << "appended at once, still without a sign-in";

  ASSERT_TRUE(finish_tasks());
  ASSERT_EQ(id_.logins().size(), 1u);
  EXPECT_TRUE(id_.logins()[0].verified);
  EXPECT_EQ(s->server.servers.peek()[0].auth, auth("me", "tok-me"));
  // Then the vault is synced there: the server held no copy, so this device's goes up.
  EXPECT_EQ(id_.count("GET", "/api/v1/identity/vault"), 1u);
  const auto upload = id_.server().wait_for_request("PUT", "/api/v1/identity/vault");
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->header("authorization"), "Bearer tok-me");
  // With no copy on the server there is no version to build on, so the upload names 0 as its base.
  EXPECT_EQ(parsed(upload->body)["base_version"], 0);
}

TEST_F(ApplyServers, TheServerToSkipIsAddedWithoutALogin) {
  vault_knows_server(true);
  // The address given here still gets its list entry and identity flag, but no request at all goes
  // to it, neither a login nor a vault sync.
  account::apply_servers(s, id_.address());
  EXPECT_EQ(s->server.servers.peek(), std::vector<models::ServerEntry>{saved(id_.address(), true)});
  ASSERT_TRUE(finish_tasks());
  EXPECT_TRUE(id_.server().requests().empty());
}

// A login needs a change from no identity flag to a set one, and an entry without a sign-in. The
// first case has both and logs in once; the second was marked before, and the third keeps its
// token "mine".
TEST_F(ApplyServers, LogsInOnlyWhereTheVaultMakesAnEntryAnIdentityOne) {
  struct Case {
    const char* name;
    std::optional<models::ServerEntry> before;  // none: not in the saved list
    bool vault_identity;
    bool identity_after;
    bool logs_in;
  };
  const auto signed_in = auth("me", "mine");
  const std::vector<Case> cases = {
      {"marked by the vault, no sign-in", saved(id_.address()), true, true, true},
      {"already marked, no sign-in", saved(id_.address(), true), true, true, false},
      {"marked by the vault, signed in", saved(id_.address(), false, signed_in), true, true, false},
      {"password account", saved(id_.address()), false, false, false},
      {"new password server", std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vault_knows_server(c.vault_identity);
    s->server.servers.set(c.before ? std::vector<models::ServerEntry>{*c.before}
                                   : std::vector<models::ServerEntry>{});
    // Logins add up over the cases, so each one compares with the count it started from.
    const std::size_t logins = id_.logins().size();
    account::apply_servers(s, std::nullopt);
    ASSERT_TRUE(finish_tasks());
    ASSERT_EQ(s->server.servers.peek().size(), 1u);
    const models::ServerEntry& after = s->server.servers.peek()[0];
    EXPECT_EQ(after.identity, c.identity_after);
    EXPECT_EQ(id_.logins().size(), logins + (c.logs_in ? 1 : 0));
    // Without a login the auth must be what the entry had before, or none for an entry that was
    // just added.
    const auto expected_auth =
        c.logs_in ? std::optional(auth("me", "tok-me")) : (c.before ? c.before->auth : std::nullopt);
    EXPECT_EQ(after.auth, expected_auth);
  }
}

// The two failures come at different points. An unknown key is sent and answered with 404, so one
// key login is counted; a server id that differs from the vault's stops the attempt before the key
// is used, so none is.
TEST_F(ApplyServers, AFailedLoginIsLoggedAndTheEntryStaysWithoutASignIn) {
  struct Case {
    const char* name;
    // None means the vault has no id to compare, so the login goes ahead to the key step.
    std::optional<std::string> vault_server_id;
    std::string server_id;
    std::string reason;
    std::size_t key_logins;
  };
  const std::vector<Case> cases = {
      {"no account", std::nullopt, "srv-1", "Login failed (404 Not Found).", 1},
      {"rebuilt server", "srv-1", "srv-2", "isn't the server your Kestrune ID knows", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    id_.set_server_id(c.server_id);
    // The list is emptied so that the server is added anew; an entry already marked as identity
    // would not be logged into.
    s->server.servers.set({});
    identity::VaultData vault = vault_of(identity::Key::generate());  // a key the server does not know
    vault.servers[id_.address()] = VaultServer{c.vault_server_id, true, false, 10};
    give_identity(vault);
    LogCapture log;
    const std::size_t before = id_.count("POST", "/api/v1/auth/key");
    account::apply_servers(s, std::nullopt);
    ASSERT_TRUE(finish_tasks());
    EXPECT_NE(log.text().find("identity: logging into " + id_.address() + " from the vault failed: "),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find(c.reason), std::string::npos) << log.text();
    EXPECT_EQ(id_.count("POST", "/api/v1/auth/key"), before + c.key_logins);
    EXPECT_EQ(s->server.servers.peek(), std::vector<models::ServerEntry>{saved(id_.address(), true)});
  }
}

// A login result is dropped if the entry has a sign-in or the identity is gone by the time it
// arrives. The token "by-hand" therefore stays in the first case, and the entry stays without auth
// in the second.
TEST_F(ApplyServers, WhatHappensDuringTheLoginWinsOverIt) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::optional<models::AuthResponse> kept;
  };
  const std::vector<Case> cases = {
      {"signed in by hand", [&] { s->server.servers.write()->at(0).auth = auth("me", "by-hand"); },
       auth("me", "by-hand")},
      {"identity signed out", [&] { s->account.identity.set(std::nullopt); }, std::nullopt},
  };
  // The delayed answer leaves a window between the arrival of the login request and its result, in
  // which the change is made.
  id_.server().route("POST", "/api/v1/auth/key", [](const Request&) {
    Reply reply = Reply::json(IdentityServer::auth_for("me").dump());
    reply.delay = std::chrono::milliseconds(300);
    return reply;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vault_knows_server(true);
    s->server.servers.set({});
    const std::size_t sent = id_.count("POST", "/api/v1/auth/key");
    account::apply_servers(s, std::nullopt);
    // Waits for the request itself, since a change made before the login was under way would not
    // test the race.
    ASSERT_TRUE(rt::run_ui_until([&] { return id_.count("POST", "/api/v1/auth/key") == sent + 1; },
                                 std::chrono::seconds(10)));
    c.meanwhile();
    ASSERT_TRUE(finish_tasks());
    ASSERT_EQ(s->server.servers.peek().size(), 1u);
    EXPECT_EQ(s->server.servers.peek()[0].auth, c.kept);
  }
}

TEST_F(ApplyServers, TombstonesRemoveServersExceptTheOpenAndTheVoiceOne) {
  identity::VaultData vault = vault_of(key_);
  for (const char* address : {"open", "voice", "other", "absent"})
    vault.servers[address] = VaultServer{"x", false, true, 10};
  vault.servers["keep"] = VaultServer{"k", false, false, 10};
  give_identity(vault);
  s->server.servers.set({saved("open"), saved("other"), saved("keep"), saved("voice")});
  // Both addresses have tombstones in the vault, yet they are in use and so must stay in the list.
  s->server.active_server.set("open");
  s->voice.voice_server.set("voice");
  s->server.conn_statuses.set({{"other", ConnStatus::Connected}, {"keep", ConnStatus::Connected}});
  for (const char* address : {"other", "absent", "keep"}) ASSERT_TRUE(tls::pin_if_unknown(address, "AA:BB"));

  account::apply_servers(s, std::nullopt);
  // Only "other" goes, and the remaining three keep their order.
  EXPECT_EQ(addresses(s->server.servers.peek()), (std::vector<std::string>{"open", "keep", "voice"}));
  // Removing a server also drops its pinned fingerprint, and its connection status as checked
  // below.
  EXPECT_EQ(tls::pinned_fingerprint("other"), std::nullopt);
  EXPECT_EQ(tls::pinned_fingerprint("absent"), "AA:BB")
      << "a tombstone for a server not listed forgets nothing";
  EXPECT_EQ(tls::pinned_fingerprint("keep"), "AA:BB");
  EXPECT_EQ(s->server.conn_statuses.peek(),
            (std::map<std::string, ConnStatus>{{"keep", ConnStatus::Connected}}));

  // The note that follows every write to the list brings the two kept ones back.
  account::note_server_list(s);
  // The spared servers are listed and carry a tombstone, so noting the list clears it, while
  // "other" has left the list and stays removed.
  EXPECT_FALSE(this->vault().servers.at("open").removed);
  EXPECT_FALSE(this->vault().servers.at("voice").removed);
  EXPECT_TRUE(this->vault().servers.at("other").removed);
}

TEST_F(ApplyServers, NothingWithoutAnIdentity) {
  s->server.servers.set({saved("a")});
  // With no vault to apply, the saved list must stay as it is and not be emptied.
  account::apply_servers(s, std::nullopt);
  EXPECT_EQ(s->server.servers.peek(), std::vector<models::ServerEntry>{saved("a")});
}

}  // namespace
}  // namespace kestrune::testing
