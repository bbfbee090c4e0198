// The vault sync against a fake vault store: what each pass downloads,
// merges, saves and uploads, the conflict loop, every failure text, an
// identity that goes away mid-sync, and the background schedule.

#include <gtest/gtest.h>

#include "account/vault_sync.hpp"
#include "account_sync/sync_fixture.hpp"
#include "base/base64.hpp"
#include "crypto/secret_box.hpp"
#include "dm_crypto/keyring.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// Runs the sync to its end against a fake store and compares the outcome text, the requests the
// store counted, and the vault left in memory, on disk and in the store. VaultSync begins with an
// identity and an empty store; a test sets up either side and then calls sync(). Tests that change
// the identity in mid-request spawn the task themselves and use a delayed answer as their window.
// BackgroundSync runs the schedule on a controlled clock, where a test must see the task asleep
// before it moves time.
class VaultSync : public IdentityTest {
 protected:
  VaultSync() {
    give_identity(sample_vault());
    s->server.servers.set({identity_entry(server_)});
  }

  // The sync's outcome: "ok" or its error text.
  std::string sync() {
    auto result = run(account::sync_vault(s, server_.address(), token_for(server_)));
    return result ? std::string("ok") : result.error().message();
  }
  // A later state of `vault`: a newer profile and one more server.
  static identity::VaultData later(identity::VaultData vault) {
    // The stamps of 200 beat the 100 of sample_vault(), so a merge of the two takes these values
    // whichever side holds them. The keys stay the same: it is still the same identity.
    vault.profile.tagline = "newer";
    vault.profile.updated = 200;
    vault.servers["new.example"] = identity::VaultServer{std::nullopt, false, false, 200};
    return vault;
  }

  SyncServer server_;
};

TEST_F(VaultSync, WithNoCopyThereTheVaultIsUploadedAgainstVersionZero) {
  EXPECT_EQ(sync(), "ok");
  EXPECT_EQ(server_.gets(), 1u);
  ASSERT_EQ(server_.puts(), 1u);
  const auto upload = server_.uploads()[0];
  EXPECT_EQ(upload.at("base_version"), 0);
  // The parsed upload cannot show the order of the fields, so the raw body is compared as well:
  // base_version comes before blob.
  const auto put = server_.server().requests().back();
  EXPECT_TRUE(put.body.starts_with(R"({"base_version":0,"blob":")")) << put.body;
  EXPECT_EQ(put.header("authorization"), "Bearer " + token_for(server_));
  EXPECT_EQ(open(server_.held().value().blob), sample_vault());
}

// The missing file shows that a merge which changes nothing is not written to disk.
TEST_F(VaultSync, AnEqualCopyIsOneDownloadAndNothingElse) {
  server_.hold(seal(sample_vault()), 4);
  EXPECT_EQ(sync(), "ok");
  EXPECT_EQ(server_.gets(), 1u);
  EXPECT_EQ(server_.puts(), 0u);
  EXPECT_FALSE(saved_identity());
}

// The merge result equals what the server holds, so an upload would bring it nothing new. The
// change is on this side only, in memory and in the file.
TEST_F(VaultSync, ALaterServerCopyIsMergedAndSavedWithoutUpload) {
  server_.hold(seal(later(sample_vault())), 4);
  EXPECT_EQ(sync(), "ok");
  EXPECT_EQ(vault(), later(sample_vault()));
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data, later(sample_vault()));
  EXPECT_EQ(server_.puts(), 0u);
}

// The local vault has no DM keys, so the keyring stamped 200 comes in with the merge. It must also
// reach the running state, not just the vault, and owning the generated public key proves it is
// the same keyring.
TEST_F(VaultSync, DmKeysThatArriveWithTheServersCopyBecomeTheDevicesKeys) {
  const auto keyring = dm_crypto::Keyring::generate();
  auto there = sample_vault();
  there.dm_keyring = keyring.to_json();
  there.dm_updated = 200;
  server_.hold(seal(there), 2);
  EXPECT_EQ(sync(), "ok");
  ASSERT_TRUE(s->dm.keyring.peek());
  EXPECT_TRUE(s->dm.keyring.peek()->owns(keyring.public_keys().front()));
  ASSERT_TRUE(finish_tasks());
}

// The base version comes from the download: the store holds version 4, the upload names 4, and the
// accepted copy becomes 5.
TEST_F(VaultSync, ALaterLocalVaultIsUploadedAgainstTheServersVersion) {
  give_identity(later(sample_vault()));
  server_.hold(seal(sample_vault()), 4);
  EXPECT_EQ(sync(), "ok");
  EXPECT_FALSE(saved_identity()) << "the merge changed nothing here";
  ASSERT_EQ(server_.puts(), 1u);
  EXPECT_EQ(server_.uploads()[0].at("base_version"), 4);
  EXPECT_EQ(open(server_.held().value().blob), later(sample_vault()));
  EXPECT_EQ(server_.held()->version, 5);
}

// Two conflicts leave the third pass to succeed, since the script has run out and the store
// accepts the upload. A third conflict uses up the last pass and gives the retry text. Both cases
// therefore count three downloads and three uploads.
TEST_F(VaultSync, ConflictsStartOverFromTheDownloadThreeTimesAtMost) {
  struct Case {
    std::vector<unsigned> answers;
    std::string outcome;
    std::size_t requests;  // downloads, and as many uploads
  } cases[] = {
      {{409, 409}, "ok", 3},
      {{409, 409, 409}, "the vault kept changing underneath; will retry later", 3},
  };
  for (const Case& c : cases) {
    SyncServer store;
    store.hold(seal(sample_vault()), 7);
    give_identity(later(sample_vault()));
    store.script_put(c.answers);
    auto result = run(account::sync_vault(s, store.address(), "tok"));
    EXPECT_EQ(result ? std::string("ok") : result.error().message(), c.outcome);
    EXPECT_EQ(store.gets(), c.requests);
    ASSERT_EQ(store.puts(), c.requests);
    // A scripted 409 does not change what the store holds, so each new download gives version 7
    // again and the next upload must name it.
    for (const auto& upload : store.uploads()) EXPECT_EQ(upload.at("base_version"), 7);
  }
}

// The counts tell where a sync stopped: 0 and 0 before any request, 1 and 0 at the download or the
// opening of the copy, 1 and 1 at the upload. A 409 that carries no version is such an end too,
// and is not tried again as a conflict.
TEST_F(VaultSync, EveryFailureHasItsTextAndEndsTheSync) {
  struct Case {
    const char* name;
    std::function<void(IdentityServer&)> setup;
    std::string outcome;
    std::size_t gets;
    std::size_t puts;
  } cases[] = {
      {"bad vault key", [this](IdentityServer&) { give_identity(sample_vault(), std::string(62, 'a')); },
       "bad vault key", 0, 0},
      {"download refused", [](IdentityServer& a) { a.script_get(Reply::text("details", 500)); },
       "vault fetch failed: 500 Internal Server Error", 1, 0},
      {"empty download", [](IdentityServer& a) { a.script_get(Reply::json("")); },
       "error decoding response body", 1, 0},
      {"record without version", [](IdentityServer& a) { a.script_get(Reply::json(R"({"blob":"x"})")); },
       "error decoding response body", 1, 0},
      {"sealed under another key",
       [](IdentityServer& a) { a.hold(seal(later(sample_vault()), kOtherVaultKey), 3); },
       "the copy there doesn't open with this ID's key", 1, 0},
      {"upload refused", [](IdentityServer& a) { a.script_put({403}); }, "vault upload failed: 403 Forbidden",
       1, 1},
      {"conflict without version record", [](IdentityServer& a) { a.script_put({409}, "busy"); },
       "error decoding response body", 1, 1},
      {"stored without version record", [](IdentityServer& a) { a.script_put({200}); },
       "error decoding response body", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncServer store;
    // Must come before setup: the first case replaces this identity with one whose key is 62
    // digits long, too short for 32 bytes. The next round puts a good key back.
    give_identity(sample_vault());
    c.setup(store);
    const auto held = store.held();
    auto result = run(account::sync_vault(s, store.address(), "tok"));
    EXPECT_EQ(result ? std::string("ok") : result.error().message(), c.outcome);
    EXPECT_EQ(store.gets(), c.gets);
    EXPECT_EQ(store.puts(), c.puts);
    // Applies to the case that stores a copy sealed under the other key. A copy that cannot be
    // opened must not be overwritten by the local vault.
    if (held) {
      EXPECT_EQ(store.held()->blob, held->blob) << "the server's copy is left alone";
    }
  }
  // The loop used stores of its own, so server_ is still empty here, and the last round left a
  // usable identity.
  EXPECT_EQ(sync(), "ok") << "a failed sync leaves nothing behind that stops the next";
}

// Each side has something the other lacks: the local vault an entry stamped 300, the server's copy
// a profile and an entry stamped 200. The sync must both save and upload.
TEST_F(VaultSync, AMergeBeforeARefusedUploadStaysSavedAndTheUploadCarriesBothSides) {
  auto local = sample_vault();
  local.servers["mine.example"] = identity::VaultServer{std::nullopt, true, false, 300};
  give_identity(local);
  server_.hold(seal(later(sample_vault())), 6);
  auto both = later(sample_vault());
  both.servers["mine.example"] = local.servers["mine.example"];

  server_.script_put({403});
  EXPECT_EQ(sync(), "vault upload failed: 403 Forbidden");
  EXPECT_EQ(vault(), both);
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data, both);

  // The refused upload left the store at version 6. The second pass merges nothing new, yet must
  // still see that the local vault is ahead and upload it against 6.
  EXPECT_EQ(sync(), "ok");
  EXPECT_EQ(server_.uploads().back().at("base_version"), 6);
  EXPECT_EQ(open(server_.held().value().blob), both);
}

// A newer device keeps fields this version does not know in the vault, at
// every level. This device merges and uploads its own change, and every one
// of those fields goes back to the server as the newer device wrote it.
TEST_F(VaultSync, AnOlderDeviceNeverStripsANewerDevicesFields) {
  // Written as raw JSON because the unknown fields have no member in VaultData to set. They sit at
  // three levels: the vault itself, a server entry and the profile.
  const std::string newer =
      R"({"account_key":")" + std::string(64, '1') + R"(","recovery_key":")" + std::string(64, '2') +
      R"(","wallet":{"coins":[1,2]},)"
      R"("servers":{"old.example":{"server_id":"srv-old","identity":true,"updated":100,"pinned":true}},)"
      R"("profile":{"username":"ada","updated":100,"pronouns":"she"}})";
  // Sealed and encoded by hand, in the same steps the upload is taken apart below: secret box,
  // then base64.
  const auto sealed = crypto::secret_box::seal(1, newer, key_bytes(kVaultKey)).value();
  server_.hold(base::base64::encode(sealed), 8);
  // Without a change of its own this device would have nothing to upload, and the test could not
  // see what it sends back.
  auto mine = sample_vault();
  mine.servers["mine.example"] = identity::VaultServer{std::nullopt, true, false, 300};
  give_identity(mine);

  EXPECT_EQ(sync(), "ok");
  ASSERT_EQ(server_.puts(), 1u);
  const auto blob = base::base64::decode_strict(server_.held().value().blob).value();
  const auto uploaded =
      nlohmann::json::parse(crypto::secret_box::open(1, blob, key_bytes(kVaultKey)).value());
  EXPECT_EQ(uploaded.at("wallet"), nlohmann::json::parse(R"({"coins":[1,2]})"));
  EXPECT_EQ(uploaded.at("servers").at("old.example").at("pinned"), true);
  EXPECT_EQ(uploaded.at("profile").at("pronouns"), "she");
  // Shows that the upload is a merge and not the server's copy returned as it came.
  EXPECT_TRUE(uploaded.at("servers").contains("mine.example"));
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data, vault()) << "the device's own file keeps them too";
}

TEST_F(VaultSync, AnUnreachableServerGivesTheClientsText) {
  auto result = run(account::sync_vault(s, "127.0.0.1:1", "tok"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("error sending request")) << result.error().message();
}

TEST_F(VaultSync, WithoutAnIdentityItSucceedsWithoutARequest) {
  s->account.identity.set(std::nullopt);
  EXPECT_EQ(sync(), "ok");
  EXPECT_TRUE(server_.server().requests().empty());
}

// The identity is there when the pass begins and gone when the answer arrives, so the check before
// the merge is what fails here.
TEST_F(VaultSync, AnIdentityRemovedDuringTheDownloadFailsTheSync) {
  server_.hold(seal(later(sample_vault())), 4);
  server_.delay_vault(500ms);
  auto sync = rt::spawn(account::sync_vault(s, server_.address(), "tok"));
  // The store counts the request while its answer is still held back, so the identity is removed
  // within those 500 ms.
  ASSERT_TRUE(wait_until([&] { return server_.gets() == 1; }));
  s->account.identity.set(std::nullopt);
  ASSERT_TRUE(wait_until([&] { return sync.ended(); }));
  auto result = sync.take();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no identity");
  EXPECT_EQ(server_.puts(), 0u);
  EXPECT_FALSE(saved_identity()) << "nothing merged into a removed identity";
}

// Unlike a removal during the download, this one is met at the start of a pass, where having no
// identity counts as success. The counts stay at one each because the second pass asks for
// nothing.
TEST_F(VaultSync, AnIdentityRemovedDuringAConflictingUploadEndsTheNextPassQuietly) {
  server_.script_put({409});
  server_.delay_vault(500ms);
  auto sync = rt::spawn(account::sync_vault(s, server_.address(), "tok"));
  ASSERT_TRUE(wait_until([&] { return server_.puts() == 1; }));
  s->account.identity.set(std::nullopt);
  ASSERT_TRUE(wait_until([&] { return sync.ended(); }));
  EXPECT_TRUE(sync.take());
  EXPECT_EQ(server_.gets(), 1u);
  EXPECT_EQ(server_.puts(), 1u);
}

// It is not enough that some identity is present after the download: it must be the one the sync
// began with. Otherwise one account's servers and profile would be merged into another's vault.
TEST_F(VaultSync, AnotherIdentityMadeDuringTheDownloadIsNeitherMergedNorUploaded) {
  server_.hold(seal(later(sample_vault())), 4);
  server_.delay_vault(500ms);
  auto sync = rt::spawn(account::sync_vault(s, server_.address(), "tok"));
  ASSERT_TRUE(wait_until([&] { return server_.gets() == 1; }));
  auto other = sample_vault();
  other.account_key = std::string(64, '9');
  give_identity(other, kOtherVaultKey);
  ASSERT_TRUE(wait_until([&] { return sync.ended(); }));
  auto result = sync.take();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no identity");
  EXPECT_EQ(vault(), other);
  EXPECT_EQ(server_.puts(), 0u);
}

// sync_woken gives its caller no result, so the log line is the only trace of the failure.
TEST_F(VaultSync, AWokenServersFailureIsLoggedWithItsAddress) {
  server_.script_put({403});
  LogCapture log;
  run(account::sync_woken(server_.address(), "tok", s));
  EXPECT_NE(log.text().find("identity: vault sync with " + server_.address() +
                            " failed: vault upload failed: 403 Forbidden"),
            std::string::npos)
      << log.text();
}

// ---- the background schedule ----

class BackgroundSync : public IdentityTest {
 protected:
  // No identity is given here, because whether one exists when the task starts decides which
  // schedule it follows.
  BackgroundSync() { s->server.servers.set({identity_entry(server_)}); }

  // Moves the clock to `at` (from the start) and lets what it started finish.
  void advance_to(std::chrono::seconds at) {
    // Takes a moment counted from the start, not a step: going to 5s after 4s moves the clock by
    // one second.
    clock_->advance(start_ + at - clock_->now());
    ASSERT_TRUE(finish_tasks());
  }
  // The background task is waiting for this moment (from the start).
  bool sleeps_until(std::chrono::seconds at) {
    // Call this before advance_to. If the clock moved before the task had gone to sleep, its wait
    // would be counted from the later time and end after the moment the test expects.
    return wait_until([&] { return watched_->waits_until(start_ + at); });
  }

  std::shared_ptr<WatchedClock> watched_ = std::make_shared<WatchedClock>(clock_);
  rt::ClockOverride use_watched_{watched_};
  rt::Instant start_ = clock_->now();
  SyncServer server_;
};

// The download count stands for the pushes, one each. The period runs from the seeding, so the
// pushes after 15 come at 15 + 900 = 915 and 915 + 900 = 1815, and the check at 914 shows that
// none comes early.
TEST_F(BackgroundSync, WithAnIdentityPushesAtFiveSeedsAtFifteenThenPushesEvery900Seconds) {
  give_identity(sample_vault());
  auto task = rt::spawn(account::start_background_sync(s));
  ASSERT_TRUE(sleeps_until(5s));
  advance_to(4s);
  EXPECT_EQ(server_.gets(), 0u);
  advance_to(5s);
  EXPECT_EQ(server_.gets(), 1u);
  ASSERT_TRUE(sleeps_until(15s));
  advance_to(15s);
  EXPECT_EQ(server_.gets(), 2u) << "seeding ends with a push of its own";
  ASSERT_TRUE(sleeps_until(915s));
  advance_to(914s);
  EXPECT_EQ(server_.gets(), 2u);
  advance_to(915s);
  EXPECT_EQ(server_.gets(), 3u);
  ASSERT_TRUE(sleeps_until(1815s));
  advance_to(1815s);
  EXPECT_EQ(server_.gets(), 4u);
}

// With no identity at 5 the task skips the seeding and sleeps a whole period, to 5 + 900 = 905 and
// then 1805. The identity is given during that first sleep and does not shorten it.
TEST_F(BackgroundSync, AnIdentityMadeLaterIsFirstPushedAt905AndNeverSeeded) {
  auto task = rt::spawn(account::start_background_sync(s));
  ASSERT_TRUE(sleeps_until(5s));
  advance_to(5s);
  ASSERT_TRUE(sleeps_until(905s));
  give_identity(sample_vault());
  advance_to(904s);
  EXPECT_EQ(server_.gets(), 0u) << "no seeding at 15 s";
  advance_to(905s);
  EXPECT_EQ(server_.gets(), 1u);
  ASSERT_TRUE(sleeps_until(1805s));
  advance_to(1805s);
  EXPECT_EQ(server_.gets(), 2u);
  EXPECT_EQ(server_.server().requests().size(), server_.gets() + server_.puts())
      << "no member list asked for";
}

}  // namespace
}  // namespace kestrune::testing
