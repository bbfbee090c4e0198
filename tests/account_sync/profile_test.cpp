// Profile push and seeding against fake identity servers: which parts go to
// which server, what an edit propagates, what seeding takes and gives, and
// which servers take part at all.

#include <gtest/gtest.h>

#include "account/profile.hpp"
#include "account_sync/sync_fixture.hpp"

namespace kestrune::testing {
namespace {

using account::ProfilePush;
using Json = nlohmann::json;

// Checks how the profile in the vault travels between the Kestrune ID and the identity servers of
// the saved list. An edit changes and saves the vault first, then goes to the other servers as
// profile requests and ends in a vault sync. Seeding fills the gaps of the profile from the
// servers, then the gaps of the servers from the profile. Tests set the vault and the list before
// the call and wait with finish_tasks before they count what background work sent.
identity::Profile profile_of(std::string username, std::string tagline, std::string bio,
                             std::optional<std::string> avatar) {
  identity::Profile p;
  p.username = std::move(username);
  p.tagline = std::move(tagline);
  p.bio = std::move(bio);
  p.avatar = std::move(avatar);
  return p;
}

using Text = std::pair<std::string, std::string>;

// Tagline and bio form one part, taken when either is not empty, so a bio alone gives the pair of
// "" and "b". The avatar is decoded on the way: "UE5H" becomes "PNG". "UE5HZw" has six characters,
// not a multiple of four, and is dropped for its missing padding without an error.
TEST(ProfilePushAll, TakesEveryPartTheProfileHas) {
  struct Case {
    const char* name;
    identity::Profile profile;
    ProfilePush expected;
  } cases[] = {
      {"empty", profile_of("", "", "", std::nullopt), {}},
      {"bio alone is a text",
       profile_of("", "", "b", std::nullopt),
       {Text{"", "b"}, std::nullopt, std::nullopt}},
      {"everything", profile_of("ada", "t", "b", "UE5H"), {Text{"t", "b"}, "PNG", "ada"}},
      {"avatar that is not Base64",
       profile_of("ada", "", "", "not base64!"),
       {std::nullopt, std::nullopt, "ada"}},
      {"unpadded Base64 is not taken", profile_of("", "", "", "UE5HZw"), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfilePush::all(c.profile), c.expected) << c.name;
  }
  EXPECT_TRUE(ProfilePush{}.empty());
  EXPECT_FALSE(ProfilePush::all(profile_of("ada", "", "", std::nullopt)).empty());
}

class ProfileTest : public IdentityTest {
 protected:
  // Vault downloads each server has answered: how push_all shows.
  static std::size_t syncs(const IdentityServer& server) { return server.gets(); }
};

// ---- push_profile_to ----

TEST_F(ProfileTest, PushSendsTheThreePartsInOrderAndAFailedNameIsLoggedAfterTheOthers) {
  SyncServer a;
  // The fake server uses this status only for a body with "id_name"; the text goes to the same
  // path and still gets 200.
  a.set_name_status(403);
  LogCapture log;
  run(account::push_profile_to(a.address(), "tok", ProfilePush{Text{"t", "b"}, "PNGBYTES", "ada"}));

  const auto sent = a.profile_requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "PATCH");
  EXPECT_EQ(parsed(sent[0].body), (Json{{"tagline", "t"}, {"bio", "b"}}));
  EXPECT_EQ(sent[1].path, "/api/v1/me/avatar");
  auto parts = sent[1].multipart();
  // Checked with ASSERT, because the lines below dereference the result and read its first part.
  ASSERT_TRUE(parts && parts->size() == 1u);
  EXPECT_EQ((*parts)[0].content_type, "image/png");
  EXPECT_EQ((*parts)[0].body, "PNGBYTES");
  EXPECT_EQ(sent[2].body, R"({"id_name":"ada"})");
  for (const auto& r : sent) EXPECT_EQ(r.header("authorization"), "Bearer tok");

  EXPECT_NE(log.text().find("kestrune_client::account"), std::string::npos);
  EXPECT_NE(log.text().find("identity: ID name to " + a.address() +
                            " failed: Saving your ID name failed: 403 Forbidden"),
            std::string::npos)
      << log.text();
  // Only the part that failed leaves a line in the log.
  EXPECT_EQ(log.text().find("profile text to"), std::string::npos);
}

// ---- push_all ----

TEST_F(ProfileTest, PushAllSyncsEveryAwakeSignedInIdentityServerWithItsOwnToken) {
  SyncServer plain, no_auth, not_identity, asleep, asleep_open, asleep_voice;
  give_identity(sample_vault());
  // Each of the three servers left out fails exactly one condition: this one has no sign-in, the
  // next is not marked as identity, and the third is asleep.
  auto signed_out = identity_entry(no_auth);
  signed_out.auth.reset();
  auto password_account = identity_entry(not_identity);
  password_account.identity = false;
  s->server.servers.set({identity_entry(plain), signed_out, password_account, identity_entry(asleep, true),
                         identity_entry(asleep_open, true), identity_entry(asleep_voice, true)});
  // An asleep server takes part while it is the open one or the voice one, so these two are synced
  // and the plain asleep one is not.
  s->server.active_server.set(asleep_open.address());
  s->voice.voice_server.set(asleep_voice.address());

  account::push_all(s);
  ASSERT_TRUE(finish_tasks());
  for (const IdentityServer* synced : {&plain, &asleep_open, &asleep_voice}) {
    ASSERT_EQ(syncs(*synced), 1u) << synced->address();
    const auto request = synced->server().requests().front();
    // Each server has a token of its own, so a mixed-up token would show here.
    EXPECT_EQ(request.header("authorization"), "Bearer " + token_for(*synced));
  }
  for (const IdentityServer* left : {&no_auth, &not_identity, &asleep})
    EXPECT_TRUE(left->server().requests().empty()) << left->address();

  // The server of a pending voice resume is awake too.
  state::voice_resume::VoiceResume resume;
  resume.address = asleep.address();
  s->voice.voice_resume.set(resume);
  account::push_all(s);
  ASSERT_TRUE(finish_tasks());
  // This server had no request after the first push_all, so the one sync comes from the pending
  // resume.
  EXPECT_EQ(syncs(asleep), 1u);
}

// ---- profile_edited ----

class ProfileEdited : public ProfileTest {
 protected:
  ProfileEdited() {
    auto vault = sample_vault();
    vault.profile = profile_of("ada", "t", "b", std::nullopt);
    // A low fixed stamp, so that any new one is greater and an untouched one is easy to tell.
    vault.profile.updated = 100;
    give_identity(vault);
    s->server.servers.set({identity_entry(edited_), identity_entry(other_), identity_entry(asleep_, true)});
  }
  // edited_ is the server the edit is made on: it gets no profile requests, but it does get the
  // vault sync.
  SyncServer edited_, other_, asleep_;
};

TEST_F(ProfileEdited, AChangeIsStampedSavedPushedToTheOtherServersAndSynced) {
  account::profile_edited(s, edited_.address(), [](identity::Profile& p) { p.bio = "new bio"; });
  // The stamp and the saved file are checked before finish_tasks, so they must be there when the
  // call returns and not wait for the pushes.
  EXPECT_GT(vault().profile.updated, 100);
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data.profile.bio, "new bio");
  ASSERT_TRUE(finish_tasks());

  const auto pushed = other_.profile_requests();
  ASSERT_EQ(pushed.size(), 1u) << "only the changed text, not the name";
  // The unchanged tagline "t" goes along with the new bio, because the two are pushed as one part.
  EXPECT_EQ(parsed(pushed[0].body), (Json{{"tagline", "t"}, {"bio", "new bio"}}));
  EXPECT_TRUE(edited_.profile_requests().empty());
  EXPECT_EQ(syncs(edited_), 1u) << "push_all syncs the edited server too";
  EXPECT_EQ(syncs(other_), 1u);
  EXPECT_TRUE(asleep_.server().requests().empty());
}

TEST_F(ProfileEdited, ARenameSendsOnlyTheNameAndAnEditThatChangesNothingDoesNothing) {
  account::profile_edited(s, edited_.address(), [](identity::Profile& p) { p.username = "ada2"; });
  ASSERT_TRUE(finish_tasks());
  const auto pushed = other_.profile_requests();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].body, R"({"id_name":"ada2"})");

  const auto before = vault();
  // Both servers already have requests from the rename, so the sum is compared before and after
  // and not expected to be zero.
  const auto requests = other_.server().requests().size() + edited_.server().requests().size();
  // With the file deleted, finding none after the edit proves that nothing was saved.
  std::filesystem::remove(dir_.path() / "identity.json");
  // The bio is already "b". The edit function runs and assigns it, but what counts is whether the
  // profile differs afterwards.
  account::profile_edited(s, edited_.address(), [](identity::Profile& p) { p.bio = "b"; });
  ASSERT_TRUE(finish_tasks());
  EXPECT_EQ(vault(), before) << "no stamp";
  EXPECT_FALSE(saved_identity()) << "nothing saved";
  EXPECT_EQ(other_.server().requests().size() + edited_.server().requests().size(), requests)
      << "no push, no sync";
}

TEST_F(ProfileEdited, WithoutAnIdentityNothingHappens) {
  s->account.identity.set(std::nullopt);
  bool called = false;
  // The edit function must not even be called, since there is no profile to hand to it.
  account::profile_edited(s, edited_.address(), [&](identity::Profile&) { called = true; });
  ASSERT_TRUE(finish_tasks());
  EXPECT_FALSE(called);
  EXPECT_TRUE(other_.server().requests().empty());
}

// ---- seeding ----

models::UserEntry row(std::string tagline, std::string bio, bool has_avatar,
                      std::optional<std::string> id_name = std::nullopt) {
  models::UserEntry u;
  u.id = "me";
  // Differs from the ID name in the profiles, so a test would notice if seeding took a server's
  // username.
  u.username = "me-here";
  // An empty tagline or bio leaves the field unset, so the row reads as having none.
  if (!tagline.empty()) u.tagline = std::move(tagline);
  if (!bio.empty()) u.bio = std::move(bio);
  u.has_avatar = has_avatar;
  u.id_name = std::move(id_name);
  return u;
}

class Seeding : public ProfileTest {
 protected:
  // Runs the seeding itself to its end, so tests can look at the vault and the profile requests at
  // once. Only the push_all that follows it still needs finish_tasks.
  void seed() { run(account::run_seeding(s, own_row)); }
  void give_profile(identity::Profile profile) {
    auto vault = sample_vault();
    vault.profile = std::move(profile);
    give_identity(vault);
  }
};

// The open server is asked first although it is last in the list. It has a bio, so the text comes
// from it, and it has no avatar, so that comes from the next server. The asleep server leads the
// list and has everything, but is never contacted.
TEST_F(Seeding, TakesTextAndAvatarFromTheFirstServersThatHaveThemWithTheOpenServerFirst) {
  SyncServer first, open, asleep;
  first.set_users({row("first tagline", "", true)});
  first.set_avatar("FIRSTPNG");
  open.set_users({row("", "open bio", false)});
  asleep.set_users({row("sleepy", "sleepy", true)});
  asleep.set_avatar("SLEEPYPNG");
  give_profile(profile_of("ada", "", "", std::nullopt));
  s->server.servers.set({identity_entry(asleep, true), identity_entry(first), identity_entry(open)});
  s->server.active_server.set(open.address());
  LogCapture log;

  seed();
  const auto& profile = vault().profile;
  // The text is taken whole from one server: "first tagline" is not mixed with the bio of the open
  // server.
  EXPECT_EQ(profile.tagline, "");
  EXPECT_EQ(profile.bio, "open bio");
  // Stored with padding, the form ProfilePush::all accepts: eight bytes give twelve characters,
  // the last one a pad.
  EXPECT_EQ(profile.avatar, "RklSU1RQTkc=");  // "FIRSTPNG"
  EXPECT_GT(profile.updated, 0);
  EXPECT_EQ(profile.username, "ada") << "the name is never taken from a server";
  ASSERT_TRUE(saved_identity());
  EXPECT_EQ(saved_identity()->data.profile, profile);
  for (const IdentityServer* took : {&open, &first})
    EXPECT_NE(
        log.text().find("identity: took profile details from " + took->address() + " into the Kestrune ID"),
        std::string::npos);
  EXPECT_TRUE(asleep.server().requests().empty());
}

// Either half counts as having a text, on both sides. The profile has a bio, so "server tagline"
// is not taken; the server has a tagline, so "id bio" is not sent to overwrite it.
TEST_F(Seeding, ABioWithoutTaglineCountsAsTextAndAServerBioWithoutTaglineIsKept) {
  SyncServer a;
  a.set_users({row("server tagline", "", false, "ada")});
  give_profile(profile_of("ada", "", "id bio", std::nullopt));
  s->server.servers.set({identity_entry(a)});

  seed();
  EXPECT_EQ(vault().profile.tagline, "");
  EXPECT_EQ(vault().profile.bio, "id bio");
  EXPECT_TRUE(a.profile_requests().empty()) << "the account has a text and the same ID name";
  ASSERT_TRUE(finish_tasks());
  EXPECT_EQ(syncs(a), 1u) << "the giving pass ends with push_all";
}

TEST_F(Seeding, GivesEachIdentityServerOnlyWhatItLacks) {
  SyncServer has_bio, bare, password;
  // This server has a text but no avatar and another ID name, so it gets the avatar and the name.
  // The next one has an avatar and the right name, so it gets only the text.
  has_bio.set_users({row("", "their bio", false, "old name")});
  bare.set_users({row("", "", true, "ada")});
  password.set_users({row("", "", false)});
  give_profile(profile_of("ada", "t", "b", "UE5H"));
  auto password_entry = identity_entry(password);
  // Its empty row would call for everything; only the missing identity flag keeps it out of both
  // the giving and the sync.
  password_entry.identity = false;
  s->server.servers.set({identity_entry(has_bio), identity_entry(bare), password_entry});

  seed();
  const auto to_has_bio = has_bio.profile_requests();
  ASSERT_EQ(to_has_bio.size(), 2u);
  EXPECT_EQ(to_has_bio[0].path, "/api/v1/me/avatar");
  EXPECT_EQ(to_has_bio[1].body, R"({"id_name":"ada"})");
  const auto to_bare = bare.profile_requests();
  ASSERT_EQ(to_bare.size(), 1u);
  EXPECT_EQ(parsed(to_bare[0].body), (Json{{"tagline", "t"}, {"bio", "b"}}));
  EXPECT_TRUE(password.profile_requests().empty());
  ASSERT_TRUE(finish_tasks());
  EXPECT_EQ(syncs(has_bio) + syncs(bare), 2u);
  EXPECT_EQ(syncs(password), 0u);
}

TEST_F(Seeding, NeverStartsWithoutAnIdentity) {
  SyncServer a;
  s->server.servers.set({identity_entry(a)});
  // Goes through the function that starts the seeding in the background, where the other tests run
  // it directly; without an identity it must send nothing, not even a request for the user list.
  account::seed_profile(s);
  ASSERT_TRUE(finish_tasks());
  EXPECT_TRUE(a.server().requests().empty());
}

}  // namespace
}  // namespace kestrune::testing
