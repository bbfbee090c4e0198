// Signed login against a fake identity server that checks the signature the
// way a real one does, and what is built on it: joining (log in, register,
// claim), logging in again, restoring from the recovery code, recording the
// server in the vault and finding the own member entry.

#include <algorithm>
#include <cctype>
#include <functional>

#include "account/login.hpp"
#include "account_login/login_fixture.hpp"
#include "base/hex.hpp"
#include "identity/recovery.hpp"
#include "identity/sealed_vault.hpp"
#include "support/server_data.hpp"

namespace kestrune::testing {
namespace {

using nlohmann::json;

// The field names of a login body as a set, so a test can compare the exact selection: an
// unexpected extra field fails just as a missing one does. The fake records a body only after
// checking that it is an object.
std::set<std::string> member_names(const json& body) {
  std::set<std::string> names;
  for (const auto& [name, value] : body.items()) names.insert(name);
  return names;
}

// ---- signed login ----

class SignedLoginTest : public IdentityTest {};

TEST_F(SignedLoginTest, SignsTheStatementTheServerChecksAndGivesTheServerId) {
  id_.add_account(key_.public_key_hex(), "me");
  auto login = run(account::signed_login(id_.address(), key_, std::nullopt, std::nullopt));
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(login->auth.token, "tok-me");
  EXPECT_EQ(login->auth.user_id, "me");
  EXPECT_EQ(login->server_id, "srv-1");

  const auto logins = id_.logins();
  ASSERT_EQ(logins.size(), 1u);
  // The fake sets verified only after it has found the challenge among those it issued, matched
  // its own fingerprint and checked the signature over a statement it built itself, so this covers
  // the client's statement byte for byte.
  EXPECT_TRUE(logins[0].verified) << logins[0].body.dump();
  const json& body = logins[0].body;
  // With both optional arguments empty, the body holds the proof of the key and nothing that would
  // register or claim an account.
  EXPECT_EQ(member_names(body),
            (std::set<std::string>{"public_key", "challenge", "fingerprint", "signature"}));
  EXPECT_EQ(body["public_key"], key_.public_key_hex());
  EXPECT_EQ(body["fingerprint"], id_.server().fingerprint());
  EXPECT_EQ(body["challenge"], "challenge-1");
}

// One scripted refusal: script changes the fake's replies, then message and status are what
// signed_login must report.
struct Answer {
  const char* name;
  std::function<void(IdentityServer&)> script;
  std::string message;  // "{}" stands for the address
  // The HTTP status of the key login's refusal. It is 0 when the login failed before that request,
  // even if the challenge itself got a 404, and also when a 2xx answer can't be read.
  std::uint16_t status;
};

// The server's own text is shown, trimmed, when it is short and not blank; otherwise a fixed
// sentence for the status takes its place. So "  Bad signature  " becomes "Bad signature", while
// the 300-byte body gives "Login failed (400 Bad Request).". A 401 keeps its fixed sentence even
// though the body says "go away".
TEST_F(SignedLoginTest, EachRefusalHasItsSentenceAndStatus) {
  const std::string long_body(300, 'x');
  const auto key_answer = [](std::string body, unsigned status) {
    // Captured by value because the script runs in the loop below, long after body and status, the
    // parameters of this call, are gone.
    return [=](IdentityServer& server) {
      server.server().route("POST", "/api/v1/auth/key", Reply::text(body, status));
    };
  };
  const auto challenge_answer = [](std::string body, unsigned status) {
    return [=](IdentityServer& server) {
      server.server().route("POST", "/api/v1/auth/challenge", Reply::text(body, status));
    };
  };
  const std::vector<Answer> answers = {
      {"probe fails", [](IdentityServer& server) { server.server().set_health(503); },
       "Can't reach {}: unhealthy: 503 Service Unavailable", 0},
      {"challenge 404", challenge_answer("", 404),
       "This server doesn't support Kestrune ID yet. It needs updating; you can still use a password "
       "account.",
       0},
      {"challenge 405", challenge_answer("Method Not Allowed", 405),
       "This server doesn't support Kestrune ID yet. It needs updating; you can still use a password "
       "account.",
       0},
      {"challenge 500", challenge_answer("", 500), "Couldn't start the login (500 Internal Server Error).",
       0},
      {"challenge not a challenge", challenge_answer("{}", 200), "error decoding response body", 0},
      {"409 empty", key_answer("", 409), "That name is already taken here.", 409},
      {"409 blank", key_answer(" \n\t ", 409), "That name is already taken here.", 409},
      {"409 with text", key_answer("  That ID name is taken.\n", 409), "That ID name is taken.", 409},
      {"401", key_answer("go away", 401), "Wrong username or password.", 401},
      {"400 short body", key_answer("  Bad signature  ", 400), "Bad signature", 400},
      {"400 body of 300 bytes", key_answer(long_body, 400), "Login failed (400 Bad Request).", 400},
      {"403 empty", key_answer("", 403), "This account is banned.", 403},
      {"429 empty", key_answer("", 429), "Too many attempts. Wait a minute and try again.", 429},
      {"500 empty", key_answer("", 500), "Login failed (500 Internal Server Error).", 500},
      {"2xx not an auth", key_answer(R"({"token":"t"})", 200), "error decoding response body", 0},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.name);
    // Restores every route and the health reply first, or the 503 probe of the first case would
    // hide all later ones.
    id_.serve();
    answer.script(id_);
    auto login = run(account::signed_login(id_.address(), key_, std::nullopt, std::nullopt));
    ASSERT_FALSE(login);
    std::string expected = answer.message;
    // Messages without "{}" stay as they are. The address is filled in here because it is known
    // only once the fake server runs.
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, id_.address());
    EXPECT_EQ(login.error().message, expected);
    EXPECT_EQ(login.error().status, answer.status);
  }
  const auto unreachable = run(account::signed_login("127.0.0.1:1", key_, std::nullopt, std::nullopt));
  ASSERT_FALSE(unreachable);
  // Only the start is compared, since the rest is the connection error's own wording.
  EXPECT_TRUE(unreachable.error().message.starts_with("Can't reach 127.0.0.1:1: "))
      << unreachable.error().message;
  EXPECT_EQ(unreachable.error().status, 0);
}

// The id counts only if the entry exists, is not removed and has one. "gone" has "id-gone" but is
// a tombstone, so nothing is expected of the server at that address.
TEST_F(SignedLoginTest, ExpectedServerIdComesOnlyFromALiveEntryWithAnId) {
  identity::VaultData vault = vault_of(key_);
  vault.servers["live"] = identity::VaultServer{"id-live", true, false, 5};
  vault.servers["gone"] = identity::VaultServer{"id-gone", true, true, 5};
  vault.servers["blank"] = identity::VaultServer{std::nullopt, true, false, 5};
  EXPECT_EQ(account::expected_server_id(vault, "live"), "id-live");
  EXPECT_EQ(account::expected_server_id(vault, "gone"), std::nullopt);
  EXPECT_EQ(account::expected_server_id(vault, "blank"), std::nullopt);
  EXPECT_EQ(account::expected_server_id(vault, "unknown"), std::nullopt);
}

// ---- joining a server ----

class JoinTest : public IdentityTest {
 protected:
  // Runs account::join to its end against the fake, with each argument optional, so a test names
  // just what it needs. The result is either the auth or a KeyLoginError.
  auto join(std::optional<std::string> username = std::nullopt,
            std::optional<std::string> invite = std::nullopt,
            std::optional<std::string> claim = std::nullopt) {
    return run(account::join(s, id_.address(), std::move(username), std::move(invite), std::move(claim)));
  }
};

// The server id arrives with the challenge, before anything is signed, and is compared with the
// one in the vault. The fake answers "srv-1" where the vault knows "srv-old", so the join stops
// between the two requests.
TEST_F(JoinTest, AnotherServerAtTheKnownAddressIsNeverSentALogin) {
  identity::VaultData known = vault_of(key_);
  known.servers[id_.address()] = identity::VaultServer{"srv-old", true, false, 5};
  give_identity(known);
  // The account exists, so a login would succeed; the refusal can come only from the changed
  // server id.
  id_.add_account(key_.public_key_hex(), "me");

  auto refused = join("al");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            id_.address() +
                " isn't the server your Kestrune ID knows at that address (its server id changed), so it "
                "wasn't sent "
                "a login. If the owner rebuilt it, remove it from your list and add it again.");
  EXPECT_EQ(refused.error().status, 0);
  // One challenge was fetched, as that is where the server id is learnt.
  EXPECT_EQ(id_.count("POST", "/api/v1/auth/challenge"), 1u);
  EXPECT_EQ(id_.count("POST", "/api/v1/auth/key"), 0u) << "nothing signed is sent";
  // A refused join must not overwrite the known id, or the next attempt would pass the check.
  EXPECT_EQ(vault().servers.at(id_.address()).server_id, "srv-old");

  // A tombstone says nothing about the server there now.
  s->account.identity.write()->value().data.servers[id_.address()].removed = true;
  // With the entry removed there is no expected id, so the same server is accepted and the entry
  // comes back to life under "srv-1".
  auto joined = join();
  ASSERT_TRUE(joined) << joined.error().message;
  // The time stamp is taken from the entry itself because its value can't be known beforehand; the
  // other fields are compared strictly.
  EXPECT_EQ(vault().servers.at(id_.address()),
            (identity::VaultServer{"srv-1", true, false, vault().servers.at(id_.address()).updated}));
  EXPECT_FALSE(vault().servers.at(id_.address()).removed);
}

// Both a missing and an unreadable identity are found on the device itself, so the fake sees no
// request, not even the health probe.
TEST_F(JoinTest, NeedsAUsableIdentityBeforeAnyRequest) {
  auto without = join("al");
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), (api::KeyLoginError{"Set up your Kestrune ID first.", 0}));

  identity::VaultData damaged = vault_of(key_);
  // One byte short of an Ed25519 seed, so no key can be made from it.
  damaged.account_key = std::string(62, 'a');  // 31 bytes
  give_identity(damaged);
  auto broken = join("al");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), (api::KeyLoginError{"Your Kestrune ID is damaged on this device.", 0}));
  EXPECT_TRUE(id_.server().requests().empty());
}

// The first login carries no name. As the key already has an account, that login is the answer and
// the given name is never used.
TEST_F(JoinTest, LogsInToAKnownAccountAndRecordsTheServer) {
  give_identity();
  id_.add_account(key_.public_key_hex(), "me");
  // Taken before the join as a lower bound for the recorded time stamp.
  const auto before = identity::now_ms();
  auto joined = join("ignored name");
  ASSERT_TRUE(joined) << joined.error().message;
  EXPECT_EQ(joined->user_id, "me");
  ASSERT_EQ(id_.logins().size(), 1u) << "a known key is not registered again";
  EXPECT_EQ(id_.count("PATCH", "/api/v1/me"), 0u) << "an existing account keeps its own profile";

  const identity::VaultServer& recorded = vault().servers.at(id_.address());
  EXPECT_EQ(recorded.server_id, "srv-1");
  EXPECT_TRUE(recorded.identity);
  EXPECT_GE(recorded.updated, before);
  ASSERT_TRUE(saved_identity());
  // Compares the file with the vault in memory, so recording a server has to reach both.
  EXPECT_EQ(saved_identity()->data, vault());
}

// The 404 for an unknown key normally leads on to registration, but that needs a name. Without one
// the 404 itself is returned, after a single login.
TEST_F(JoinTest, WithoutAnAccountOrANameTheNotFoundIsTheAnswer) {
  give_identity();
  auto refused = join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (api::KeyLoginError{"Login failed (404 Not Found).", 404}));
  EXPECT_EQ(id_.logins().size(), 1u);
  EXPECT_TRUE(vault().servers.empty()) << "a failed join leaves the vault alone";
  EXPECT_FALSE(std::filesystem::exists(identity_file()));
}

// Joining with an unknown key takes two logins: the first has no name and gets a 404, the second
// registers with the name. Each runs through the fake's full check with a challenge of its own.
TEST_F(JoinTest, RegistersAfterNotFoundWithTheTrimmedNameInviteAndRecoveryKey) {
  struct Case {
    std::optional<std::string> invite;
    json sent_invite;
  };
  // Without an invite the field is still sent, as JSON null, so the two rounds expect null and
  // "INV1".
  for (const Case& c : {Case{std::nullopt, json(nullptr)}, Case{"INV1", json("INV1")}}) {
    SCOPED_TRACE(c.sent_invite.dump());
    // The first round leaves its key registered with the fake. Using it again would log in at the
    // first attempt and never reach the registration.
    give_identity(vault_of(identity::Key::generate()));  // a key the server has never seen
    // The fake keeps the logins of both rounds, so the indexes below count from here: in the
    // second round earlier is 2, and the registration is entry 3.
    const std::size_t earlier = id_.logins().size();

    // The name has a no-break space in front and a line break behind, so trimming must cover more
    // than ASCII blanks.
    auto joined = join("\u00a0 al \n", c.invite);
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_EQ(joined->user_id, "new-al");
    const auto logins = id_.logins();
    ASSERT_EQ(logins.size(), earlier + 2);
    EXPECT_EQ(member_names(logins[earlier].body).count("username"), 0u);
    const json& registration = logins[earlier + 1].body;
    EXPECT_TRUE(logins[earlier + 1].verified);
    EXPECT_EQ(registration["username"], "al");
    ASSERT_TRUE(registration.contains("invite_code"));
    EXPECT_EQ(registration["invite_code"], c.sent_invite);
    EXPECT_EQ(registration["recovery_key"], vault().recovery_key);
    // The fake strikes a challenge off once it is used, so sending the first one again would get a
    // 401.
    EXPECT_NE(registration["challenge"], logins[earlier].body["challenge"])
        << "each login has its own challenge";
    EXPECT_EQ(vault().servers.at(id_.address()).server_id, "srv-1");
    // The new account takes the identity's profile, under its own token.
    const auto pushed = id_.server().wait_for_request("PATCH", "/api/v1/me");
    ASSERT_TRUE(pushed);
    // The fake names the new account "new-al" and puts "tok-" before the user id, so this header
    // shows that the push used the token of the fresh registration.
    EXPECT_EQ(pushed->header("authorization"), "Bearer tok-new-al");
    // vault_of fills in only the user name of the profile, so no other field is pushed.
    EXPECT_EQ(parsed(pushed->body), (json{{"id_name", "al"}}));
  }
}

// A claim code goes into the very first login, unlike a registration, which waits for a 404. The
// name "al" is given but not sent.
TEST_F(JoinTest, AClaimCodeIsSentOnceWithTheRecoveryKey) {
  give_identity();
  auto claimed = join("al", std::nullopt, "CLAIM-1");
  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_EQ(claimed->user_id, "claimed");
  ASSERT_EQ(id_.logins().size(), 1u);
  const json body = id_.logins()[0].body;
  EXPECT_EQ(member_names(body), (std::set<std::string>{"public_key", "challenge", "fingerprint", "signature",
                                                       "claim_code", "recovery_key"}));
  EXPECT_EQ(body["claim_code"], "CLAIM-1");
  EXPECT_EQ(body["recovery_key"], vault().recovery_key);

  // The key has an account by now, yet the new code is still sent and judged by the server instead
  // of being skipped.
  auto wrong = join("al", std::nullopt, "CLAIM-2");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), (api::KeyLoginError{"That claim code doesn't match.", 400}));
  // One accepted claim and one refused one; a fallback to registering would make it three.
  EXPECT_EQ(id_.logins().size(), 2u) << "a refused claim does not fall back to registering";
}

// ---- logging in again ----

TEST_F(IdentityTest, ReauthOnlyForIdentityServersAndLogsAFailure) {
  give_identity();
  id_.add_account(key_.public_key_hex(), "me");
  // An entry with a stale token and the identity flag still unset, which marks it as a password
  // account. Logging in again has to depend on this flag, as the key would be accepted either way.
  models::ServerEntry saved = entry(id_.address(), auth("me", "expired"));
  s->server.servers.set({saved});
  EXPECT_EQ(run(account::reauth(s, id_.address())), std::nullopt) << "a password account is not logged in";
  EXPECT_TRUE(id_.server().requests().empty());

  saved.identity = true;
  // saved is a local copy, so the changed flag counts only once the list is set again.
  s->server.servers.set({saved});
  auto again = run(account::reauth(s, id_.address()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token, "tok-me");

  // Starts before the failing call, because reauth returns just an empty result and the reason
  // goes to the log alone.
  LogCapture log;
  id_.set_server_id("srv-rebuilt");
  // Pins the vault to "srv-1" while the fake now answers "srv-rebuilt", so the re-login meets the
  // same id check as a join.
  s->account.identity.write()->value().data.servers[id_.address()] =
      identity::VaultServer{"srv-1", true, false, 5};
  EXPECT_EQ(run(account::reauth(s, id_.address())), std::nullopt);
  EXPECT_NE(log.text().find("identity: re-login to " + id_.address() + " failed: " + id_.address() +
                            " isn't the server your Kestrune ID knows"),
            std::string::npos)
      << log.text();
}

// ---- restoring from the recovery code ----

class RestoreTest : public IdentityTest {
 protected:
  // Sets up the identity as the server knows it: the account is registered under the signing key
  // derived from the recovery code, not under the vault's account key. Restoring can therefore log
  // in with nothing but the code, then open the copy with the second derived key, vault_key.
  RestoreTest() {
    code_ = identity::new_recovery_code();
    keys_ = identity::recovery_from_code(code_);
    // The ASSERT macros return from the function and can't be used in a constructor, so the
    // failure is only added here.
    if (!keys_) ADD_FAILURE() << "no keys for a new code";
    id_.add_account(keys_->signing.public_key_hex(), "me");
    stored_ = vault_of(key_);
    stored_.recovery_key = keys_->signing.public_key_hex();
    // A second live server, so that a restore has another one to list and to log into.
    stored_.servers[kOther] = identity::VaultServer{"srv-other", true, false, 7};
  }
  // Seals stored_ under the given key. Passing a key that does not come from code_ makes a copy
  // the code can't open.
  void keep_copy_sealed_with(const crypto::secret_box::Key& vault_key) {
    auto blob = identity::seal_vault(stored_, vault_key);
    ASSERT_TRUE(blob) << blob.error().message();
    id_.hold(*blob, 4);
  }
  // Takes the code as the user typed it, so tidying it up is part of what is tested.
  auto restore(std::string typed) { return run(account::restore(s, id_.address(), std::move(typed))); }

  // A second server of the vault that refuses connections at once.
  static constexpr const char* kOther = "127.0.0.1:1";
  std::string code_;
  std::optional<identity::RecoveryKeys> keys_;
  // What the sealed copy contains; the tests compare the restored vault with it.
  identity::VaultData stored_;
};

TEST_F(RestoreTest, AForgivinglyTypedCodeBringsTheIdentityAndItsServers) {
  LogCapture log;
  keep_copy_sealed_with(keys_->vault_key);
  std::string typed = code_;
  std::ranges::replace(typed, '-', ' ');
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  std::ranges::transform(typed, typed.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  auto restored = restore(typed);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->user_id, "me");
  ASSERT_TRUE(s->account.identity.peek());
  // The device keeps the vault key derived from the code, in hex, so later copies are sealed under
  // the same key.
  EXPECT_EQ(s->account.identity.peek()->vault_key, base::hex::encode(keys_->vault_key));
  EXPECT_EQ(vault().account_key, stored_.account_key);
  // stored_ has no entry for this address, so the id can only come from the login during the
  // restore.
  EXPECT_EQ(vault().servers.at(id_.address()).server_id, "srv-1") << "the restoring server is recorded";
  EXPECT_EQ(vault().servers.at(kOther), stored_.servers.at(kOther));
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(*saved_identity(), *s->account.identity.peek());

  // Both identity servers join the saved list; only the other one gets a
  // login here, the restoring one's sign-in is the caller's to save.
  std::map<std::string, models::ServerEntry> listed;
  // Keyed by address, so the checks do not depend on the order of the saved list.
  for (const auto& e : s->server.servers.peek()) listed.emplace(e.address, e);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed.at(kOther).identity);
  EXPECT_TRUE(listed.at(id_.address()).identity);
  // The caller gets this server's auth as the result of restore, which is why the list entry has
  // none yet.
  EXPECT_FALSE(listed.at(id_.address()).auth);
  // The login to the other server runs in the background. Without this wait its log line might not
  // be there yet and the login count below would not be final.
  ASSERT_TRUE(finish_tasks());
  EXPECT_NE(log.text().find(std::string("identity: logging into ") + kOther +
                            " from the vault failed: Can't reach"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(id_.logins().size(), 1u);
}

// The failures run one after another on the same state. That works only because each leaves no
// identity behind; otherwise the next restore would be refused for that reason instead of its own.
TEST_F(RestoreTest, FailuresSayWhyAndWriteNothing) {
  auto other = identity::recovery_from_code(identity::new_recovery_code());
  ASSERT_TRUE(other);
  // Covers all three places a restore writes to: the identity in memory, its file and the saved
  // server list.
  const auto expect_nothing_written = [&] {
    EXPECT_FALSE(s->account.identity.peek());
    EXPECT_FALSE(std::filesystem::exists(identity_file()));
    EXPECT_TRUE(s->server.servers.peek().empty());
  };

  // Not a code: refused before any request.
  auto short_code = restore("ABCDE-12345-ABCDE-12345-ABCDE-1234");
  ASSERT_FALSE(short_code);
  EXPECT_EQ(short_code.error(),
            "That isn't a recovery code. It should be 30 letters and digits, like ABCDE-12345-\u2026");
  EXPECT_TRUE(id_.server().requests().empty());
  expect_nothing_written();

  // A server that holds no copy.
  id_.hold(std::nullopt);
  auto no_copy = restore(code_);
  ASSERT_FALSE(no_copy);
  EXPECT_EQ(
      no_copy.error(),
      id_.address() + " doesn't have a copy of your Kestrune ID's data. Try another server you use it on.");
  expect_nothing_written();

  // A copy sealed under another identity's vault key.
  keep_copy_sealed_with(other->vault_key);
  // The login succeeds with the right code, so the refusal comes from opening the copy and not
  // from the server.
  auto foreign = restore(code_);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "The recovery code didn't open your data on that server.");
  expect_nothing_written();

  // The fetch itself fails.
  id_.server().route("GET", "/api/v1/identity/vault", Reply::text("secret detail", 500));
  auto fetch = restore(code_);
  ASSERT_FALSE(fetch);
  // The message gives the status only; the body, "secret detail", must not reach the user.
  EXPECT_EQ(fetch.error(), "vault fetch failed: 500 Internal Server Error");
  expect_nothing_written();

  // No account registered the code's key.
  auto unknown = run(account::restore(s, id_.address(), identity::new_recovery_code()));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No account on " + id_.address() + " uses that recovery code.");
  expect_nothing_written();
}

TEST_F(RestoreTest, ADeviceWithAnIdentityIsNotRestoredOver) {
  // A copy the code could open, so nothing but the identity already present can stop the restore.
  keep_copy_sealed_with(keys_->vault_key);
  give_identity();
  // A copy by value; a reference would follow a change and compare the identity with itself.
  const identity::Local mine = *s->account.identity.peek();
  auto refused = restore(code_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This device already has a Kestrune ID.");
  EXPECT_TRUE(id_.server().requests().empty());
  EXPECT_EQ(*s->account.identity.peek(), mine);
}

// ---- recording a server ----

TEST_F(IdentityTest, RecordServerWritesOnlyAChange) {
  // Without an identity there is no vault to record into, so the call does nothing and creates no
  // file.
  account::record_server(s, "a", "id-a");
  EXPECT_FALSE(s->account.identity.peek());
  EXPECT_FALSE(std::filesystem::exists(identity_file()));

  give_identity();
  account::record_server(s, "a", "id-a");
  ASSERT_TRUE(saved_identity());
  const identity::VaultServer first = vault().servers.at("a");
  EXPECT_EQ(first, (identity::VaultServer{"id-a", true, false, first.updated}));
  EXPECT_GT(first.updated, 0);

  // The same server again: nothing to write.
  std::filesystem::remove(identity_file());
  account::record_server(s, "a", "id-a");
  EXPECT_FALSE(std::filesystem::exists(identity_file()));
  // The time stamp is part of the comparison, so a repeated call must not renew it either.
  EXPECT_EQ(vault().servers.at("a"), first);

  // A new server id, or a tombstone, is a change.
  account::record_server(s, "a", "id-a2");
  EXPECT_EQ(vault().servers.at("a").server_id, "id-a2");
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data.servers.at("a").server_id, "id-a2");
  // Marks the entry removed in memory with the server id unchanged, so the next call has only the
  // tombstone as a reason to write.
  s->account.identity.write()->value().data.servers["a"].removed = true;
  account::record_server(s, "a", "id-a2");
  EXPECT_FALSE(vault().servers.at("a").removed);
}

// ---- the own member entry ----

TEST_F(IdentityTest, OwnEntryIsTheMemberWithTheSignedInUserId) {
  give_identity();
  id_.add_account(key_.public_key_hex(), "me");
  // The fake lists members only for tokens it handed out at a key login, so a made-up auth would
  // get a 401.
  auto login = run(account::signed_login(id_.address(), key_, std::nullopt, std::nullopt));
  ASSERT_TRUE(login);
  models::UserEntry mine = server_user("me");
  mine.tagline = "hello";
  id_.set_users({server_user("u1"), mine});
  // The own entry is second in the list, so taking the first one would fail. The whole entry is
  // compared, tagline included.
  EXPECT_EQ(run(account::own_entry(id_.address(), login->auth)), mine);

  id_.set_users({server_user("u1")});
  EXPECT_EQ(run(account::own_entry(id_.address(), login->auth)), std::nullopt);

  id_.set_users({mine});
  // The user id is right and the entry is in the list, so only the refused token explains the
  // empty result.
  EXPECT_EQ(run(account::own_entry(id_.address(), auth("me", "not-a-token"))), std::nullopt)
      << "refused list";
  // Comes last because the failing probe stays in place for the rest of the test; the login's
  // token is still valid.
  id_.server().set_health(500);
  EXPECT_EQ(run(account::own_entry(id_.address(), login->auth)), std::nullopt) << "probe fails";
}

}  // namespace
}  // namespace kestrune::testing
