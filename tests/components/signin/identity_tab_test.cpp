// The identity tab: set-up, the recovery code shown until confirmed, the
// overview's servers, links and rename, and the sign-out section.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "account/create.hpp"
#include "account/profile.hpp"
#include "account/server_list.hpp"
#include "components/signin/identity_tab.hpp"
#include "components/signin/signin_fixture.hpp"
#include "dm_crypto/keyring.hpp"
#include "state/app_state.hpp"
#include "state/dm_file.hpp"

namespace kestrune::testing {
namespace {

using namespace components::signin;

// A settings window that can switch away from the tab and back.
struct TabHostProps {
  // The signal lives outside the component so that a test can switch it. The defaulted comparison
  // compares the pointers, so props are equal when they share one signal, whatever its value.
  state::AppState state;
  std::shared_ptr<ui::Signal<bool>> shown;
  bool operator==(const TabHostProps&) const = default;
};
ui::Element TabHost(const TabHostProps& props) {
  // The tab is not rendered at all here, so whatever it kept in its own component state is lost.
  // Only what lives in the program state can still be there on return.
  if (!props.shown->get()) return ui::html::div({}, "another tab");
  return ui::component(IdentityTab, props.state);
}

class IdentityTabTest : public SigninTest {
 protected:
  void show_tab() {
    shown_ = std::make_shared<ui::Signal<bool>>(ui::create_signal(true));
    mount(ui::component(TabHost, TabHostProps{s, shown_}));
  }
  void leave_and_return() {
    shown_->set(false);
    // Lets the page render without the tab before it is shown again. Without this step the two
    // changes could fall into one render and the tab would never really have been left.
    settle();
    shown_->set(true);
    settle();
  }
  std::shared_ptr<ui::Signal<bool>> shown_;
};

TEST_F(IdentityTabTest, CreateShowsTheCodeUntilItIsConfirmedEvenAfterLeavingTheTab) {
  // The login is there to provide a suggestion: the Name field starts with the name used on the
  // open server.
  s->server.servers.set({entry(id_.address(), auth("me"))});
  s->server.active_server.set(id_.address());
  show_tab();
  EXPECT_EQ(dom_.value(field("Name")), "name-me");  // the open server's login
  // Spaces alone count as an empty name. The refusal must come before any identity is made.
  type("Name", "  ");
  click("Create");
  EXPECT_EQ(dom_.text(get(ui::by_class("settings-msg"))), "Names must be 1 to 32 characters.");
  EXPECT_FALSE(s->account.identity.peek());

  type("Name", "al");
  click("Create");
  ASSERT_TRUE(has(ui::by_text("Save your recovery code")));
  const std::string code = dom_.text(get(ui::by_tag("code")));
  // The code must outlive the tab, and it must be the same one: a freshly made code would not
  // match the identity that was just created.
  leave_and_return();
  ASSERT_TRUE(has(ui::by_text("Save your recovery code")));
  EXPECT_EQ(dom_.text(get(ui::by_tag("code"))), code);

  click("Save to file");  // cancelled: nothing shows
  // The count proves that the file dialog was really asked. Without this wait the next check could
  // pass simply because nothing had happened yet.
  ASSERT_TRUE(until([&] { return *save_.asked == 1; }));
  EXPECT_FALSE(has(ui::by_class("settings-msg")));
  *save_.answer = dir_.path() / "saved.txt";
  click("Save to file");
  ASSERT_TRUE(until([&] { return has(ui::by_text("Saved.")); }));

  click("I've saved it");
  EXPECT_TRUE(has(ui::by_text("Your ID")));
  // Confirming must be remembered beyond the tab too, or the code would be back on each visit.
  leave_and_return();
  EXPECT_FALSE(has(ui::by_text("Save your recovery code")));
}

TEST_F(IdentityTabTest, TheNewCodeIsKeptInMemoryOnly) {
  show_tab();
  type("Name", "al");
  click("Create");
  const std::string code = dom_.text(get(ui::by_tag("code")));
  // Thirty characters in six groups of five with five dashes between them make 35. The exact
  // length also ensures that the search below looks for a whole code.
  ASSERT_EQ(code.size(), 35u);
  // No file of the configuration directory holds the code ("identity.json"
  // holds only keys derived from it).
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir_.path())) {
    // The walk also yields directories, which cannot be read as text.
    if (!file.is_regular_file()) continue;
    // Binary mode and reading through the buffer keep each byte, white space included, so the code
    // would be found in any kind of file.
    std::ifstream in(file.path(), std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text.find(code), std::string::npos) << file.path();
  }

  // The program starts again before the confirmation: the code is gone with
  // the memory that held it, and the tab shows the identity.
  AppState restarted = AppState::create(true);
  attach_engines(restarted);
  // The identity itself must have been saved and loaded again; otherwise the missing code would
  // prove nothing.
  ASSERT_TRUE(restarted->account.identity.peek());
  mount(ui::component(IdentityTab, restarted));
  EXPECT_FALSE(has(ui::by_text("Save your recovery code")));
  EXPECT_TRUE(has(ui::by_text("Your ID")));
}

TEST_F(IdentityTabTest, RestoreWantsAnAddressAndShowsTheServicesSentence) {
  show_tab();
  // Typed before switching to the restore form, to see at the end that the way there and back does
  // not lose it.
  type("Name", "kept");
  click("I already have one. Restore it with my recovery code");
  type("Server address (host:port)", "   ");
  click("Restore");
  EXPECT_EQ(dom_.text(get(ui::by_class("settings-msg"))),
            "Enter the address of a server you used your ID on.");
  // The spaces around the address must be trimmed. The attempt then gets past the address check
  // and fails on the recovery code instead.
  type("Server address (host:port)", " " + id_.address() + " ");
  type("Recovery code", "nope");
  click("Restore");
  // Restoring runs as a task, unlike the address check above, so its message appears only once
  // that has finished.
  finish();
  EXPECT_EQ(dom_.text(get(ui::by_class("settings-msg"))),
            "That isn't a recovery code. It should be 30 letters and digits, like ABCDE-12345-…");
  click("Back");
  EXPECT_FALSE(has(ui::by_class("settings-msg")));
  EXPECT_EQ(dom_.value(field("Name")), "kept");
}

class OverviewTest : public IdentityTabTest {
 protected:
  // One server for each way of being signed in: with the ID, not at all, and with a password. The
  // order matters, as the tests pick rows and entries by index. Only the last entry has the
  // address of the running test server, because linking really talks to it.
  void SetUp() override {
    give_identity();
    models::ServerEntry id_server = entry("id.example", auth("a"));
    id_server.identity = true;
    s->server.servers.set({id_server, entry("out.example"), entry(id_.address(), auth("pw", "tok-pw"))});
  }
};

TEST_F(OverviewTest, ServerRowsShowHowThisDeviceIsSignedIn) {
  show_tab();
  const auto rows = dom_.find_all(ui::by_class("id-server-row"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("id-badge"), rows[0])), "Kestrune ID");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("id-badge"), rows[1])), "Not logged in");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("id-badge"), rows[2])), "Password account");
  // Only a password account can be linked: the first server already uses the ID, and the second
  // has no login to link.
  EXPECT_FALSE(dom_.find(ui::by_tag("button"), rows[0]));
  EXPECT_FALSE(dom_.find(ui::by_tag("button"), rows[1]));
  EXPECT_TRUE(dom_.find(ui::by_text("Link to ID"), rows[2]));
  EXPECT_EQ(dom_.text(get(ui::by_class("id-fingerprint"))).size(),
            16u + 3u * 2u);  // four groups, "·" is two bytes
}

TEST_F(OverviewTest, LinkingAPasswordAccountSignsTheChallengeAndMarksTheServer) {
  show_tab();
  click("Link to ID");  // no link endpoint yet: the refusal shows under the row
  finish();
  EXPECT_EQ(dom_.text(get(ui::by_class("settings-msg"))), "Linking failed (404 Not Found).");
  EXPECT_FALSE(s->server.servers.peek()[2].identity);

  id_.server().route("POST", "/api/v1/identity/link", Reply::status_only(204));
  click("Link to ID");
  // Checked before finish(), so the old refusal must vanish with the click and not only when the
  // new answer arrives.
  EXPECT_FALSE(has(ui::by_class("settings-msg")));
  finish();
  EXPECT_TRUE(s->server.servers.peek()[2].identity);
  const auto sent = id_.requests_to("POST", "/api/v1/identity/link");
  // The refused attempt is counted as well, so there are two, and back() is the one that
  // succeeded.
  ASSERT_EQ(sent.size(), 2u);
  const auto body = parsed(sent.back().body);
  // Linking is authorised by the login of the very server in that row, not by another server's
  // token.
  EXPECT_EQ(sent.back().header("authorization"), "Bearer tok-pw");
  EXPECT_EQ(body["public_key"], key_.public_key_hex());
  EXPECT_EQ(body["recovery_key"], std::string(64, 'e'));
  EXPECT_EQ(body["fingerprint"], tls::presented_fingerprint(id_.address()));
  // Only the length of the signature is checked here, not whether it verifies.
  EXPECT_EQ(body["signature"].get<std::string>().size(), 128u);
  EXPECT_EQ(dom_.text(dom_.find_all(ui::by_class("id-badge"))[2]), "Kestrune ID");
}

TEST_F(OverviewTest, RenameSavesTrimmedNamesAndRefusesBadOnes) {
  show_tab();
  const auto name_field = get(ui::by_attr("maxlength", "32"));
  dom_.input(name_field, "  al ");
  click("Save");
  EXPECT_FALSE(has(ui::by_class("settings-msg")));  // the same name: nothing at all
  dom_.input(name_field, "   ");
  click("Save");
  EXPECT_EQ(dom_.text(get(ui::by_class("settings-msg"))), "Names must be 1 to 32 characters, on one line.");
  // The tab sits inside the name, where trimming cannot remove it, so it has to be refused.
  dom_.input(name_field, "a\tb");
  click("Save");
  EXPECT_EQ(dom_.text(get(ui::by_class("settings-msg"))), "Names must be 1 to 32 characters, on one line.");
  dom_.input(name_field, "  Alba  ");
  click("Save");
  EXPECT_EQ(dom_.text(get(ui::by_class("settings-msg"))), "Name saved.");
  EXPECT_EQ(dom_.text(get(ui::by_class("id-name"))), "Alba");
  // The new name must reach the vault and the saved identity as well as the page, or it would be
  // lost at the next start.
  EXPECT_EQ(vault().profile.username, "Alba");
  EXPECT_EQ(saved_identity()->data.profile.username, "Alba");
}

// The ID's name changes on another device while the tab is open (a vault
// sync). An untouched field shows the synced name and Save sends nothing
// back; a name the user typed stays theirs and is the one saved.
TEST_F(OverviewTest, ANameSyncedWhileOpenShowsUntouchedAndIsNeverSavedBack) {
  // One row per situation. The message flag tells whether Save had anything to do: it stays silent
  // when the field still equals the ID's name.
  struct Case {
    const char* what;
    const char* typed;  // nullptr: the field is left alone
    const char* shown;  // after the sync
    const char* saved;  // the ID's name after Save
    bool message;
  };
  const Case cases[] = {
      {"untouched", nullptr, "Synced", "Synced", false},
      {"typed", "Mine", "Mine", "Mine", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before leaves another name behind. Without this reset the second sync would set
    // "Synced" over "Synced" and test nothing.
    s->account.identity.update([](auto& local) { local->data.profile.username = "al"; });
    show_tab();
    const auto name_field = get(ui::by_attr("maxlength", "32"));
    if (c.typed) dom_.input(name_field, c.typed);
    s->account.identity.update([](auto& local) { local->data.profile.username = "Synced"; });
    settle();
    EXPECT_EQ(dom_.value(name_field), c.shown);
    // Had the untouched field kept "al", this click would rename the ID back and undo the change
    // from the other device.
    click("Save");
    EXPECT_EQ(s->account.identity.peek()->data.profile.username, c.saved);
    EXPECT_EQ(has(ui::by_class("settings-msg")), c.message);
  }
}

TEST_F(OverviewTest, RenameCountsCharactersAndRefusesControls) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Length counts code points, not bytes: one emoji plus 31 letters is 32 and passes with 35
  // bytes, while a flag is two code points and makes 33. The literal with the C1 control is split
  // because the "b" would otherwise be read as part of the hex escape. The spaced name comes last,
  // as the check after the loop expects it to be the one saved.
  const std::vector<Case> cases{
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {"\xF0\x9F\x98\x80" + std::string(31, 'a'), true},                   // one emoji
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7" + std::string(31, 'a'), false},  // a flag is two
      {"line\nbreak", false},
      {"a\xC2\x85"
       "b",
       false},  // a C1 control inside
      {"  spaced  ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account::rename(s, c.name).has_value(), c.ok);
  }
  // The name is stored without its spaces, and none of the refused names replaced it.
  EXPECT_EQ(vault().profile.username, "spaced");
}

class SignOutTest : public SigninTest {
 protected:
  void show() { mount(ui::component(SignOutSection, s)); }
};

TEST_F(SignOutTest, NothingShowsWithoutAnIdOrALogin) {
  // A listed server without a login is nothing to sign out of, so the section stays empty.
  s->server.servers.set({entry("a")});
  show();
  EXPECT_FALSE(has(ui::by_class("settings-group")));
}

TEST_F(SignOutTest, WithoutAnIdTheWholeRoutineRunsDmKeysIncluded) {
  s->server.servers.set({entry("a", auth("me")), entry("b", auth("me-b"))});
  // Gives each part of the direct message state a value that differs from its default, so that the
  // checks below can see it being cleared.
  s->dm.local.write()->keyring = "dm keys";
  s->dm.keyring.set(dm_crypto::Keyring::generate());
  s->dm.hub_open.set(true);
  s->account.link_requests.set({identity::LinkRequest{"a", "id", "dev", "", false}});
  show();
  EXPECT_FALSE(has(ui::by_text("Log out of this server")));  // no open server
  EXPECT_TRUE(has(ui::by_text("Log out of every server on this device.")));
  // The first click only asks. Cancel must leave both the logins and the keys as they were.
  click("Sign out of this device");
  EXPECT_TRUE(has(ui::by_text("This logs out of every server on this device.")));
  click("Cancel");
  EXPECT_TRUE(s->server.servers.peek()[0].auth);
  EXPECT_TRUE(s->dm.keyring.peek());
  click("Sign out of this device");
  click("Sign out");
  EXPECT_FALSE(s->server.servers.peek()[0].auth);
  EXPECT_FALSE(s->server.servers.peek()[1].auth);
  // Signing out removes the logins, not the list of servers.
  EXPECT_EQ(s->server.servers.peek().size(), 2u);
  EXPECT_FALSE(s->dm.keyring.peek());
  EXPECT_FALSE(s->dm.hub_open.peek());
  EXPECT_EQ(s->dm.local.peek(), models::DmLocal{});
  EXPECT_EQ(state::load_dm_local(), models::DmLocal{});
  // The file is still there, so the empty data loaded above was really written and is not just
  // what a missing file would give.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "dms.json"));
  EXPECT_TRUE(s->account.link_requests.peek().empty());
  EXPECT_FALSE(has(ui::by_class("settings-group")));  // nothing left to sign out of
}

TEST_F(SignOutTest, WithAnIdTheIdAndEveryLoginGo) {
  give_identity();
  models::ServerEntry with_id = entry("a", auth("me"));
  with_id.identity = true;
  s->server.servers.set({with_id, entry("b", auth("pw"))});
  s->server.active_server.set("a");
  show();
  // No server name is set, so the sentence falls back to the address "a".
  EXPECT_NE(body_text().find("Log out of a on this device."), std::string::npos) << body_text();
  click("Sign out of this device");
  click("Sign out");
  EXPECT_FALSE(s->account.identity.peek());
  EXPECT_FALSE(s->server.servers.peek()[0].auth);
  EXPECT_FALSE(s->server.servers.peek()[1].auth);
  // The file has to go too, or the identity would be back at the next start.
  EXPECT_FALSE(std::filesystem::exists(identity_file()));
}

TEST_F(SignOutTest, AVaultLoginStillRunningSignsNothingInAfterSignOut) {
  identity::VaultData old_vault = vault_of(key_);
  // The vault says this server is used with the ID while the entry below has no login, which is
  // what makes apply_servers start one.
  old_vault.servers[id_.address()] = identity::VaultServer{.identity = true};
  give_identity(old_vault);
  id_.add_account(key_.public_key_hex(), "me");
  s->server.servers.set({entry(id_.address()), entry("b", auth("pw"))});
  // The server answers the login slowly: the sign-out comes first.
  id_.delay_login(Milliseconds(500));
  // Starts the login as a task and returns, so the sign-out below happens while the answer is
  // still half a second away.
  account::apply_servers(s, std::nullopt);
  show();
  click("Sign out of this device");
  click("Sign out");
  // A new identity made meanwhile does not adopt the old one's login either.
  give_identity(vault_of(identity::Key::generate()));
  // Waits until the late answer has arrived. Checking sooner would find no login simply because it
  // had not come yet.
  ASSERT_TRUE(finish_tasks());
  // Exactly one request: the old login was really sent, and the new identity did not start
  // another.
  EXPECT_EQ(id_.count("POST", "/api/v1/auth/key"), 1u);
  EXPECT_FALSE(s->server.servers.peek()[0].auth);
}

TEST_F(SignOutTest, LogOutOfTheOpenServerKeepsItListed) {
  s->server.servers.set({entry("a", auth("me")), entry("b", auth("x"))});
  s->server.active_server.set("a");
  // The open server's name takes the place of its address in the sentence.
  s->server.server_name.set("Bay");
  show();
  EXPECT_NE(body_text().find("Log out of Bay on this device."), std::string::npos);
  click("Log out of this server");
  // Only the open server loses its login. Its entry is still at index 0, and "b" stays signed in.
  EXPECT_FALSE(s->server.servers.peek()[0].auth);
  EXPECT_TRUE(s->server.servers.peek()[1].auth);
  // The button goes although the server is still the open one, because it no longer has a login to
  // end.
  EXPECT_FALSE(has(ui::by_text("Log out of this server")));
}

}  // namespace
}  // namespace kestrune::testing
