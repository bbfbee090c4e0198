// The seeded admin administers the server: opens the server settings from
// the channel panel's header, renames the server, creates a role and edits
// it, then looks at the members. A member's program beside it sees the new
// name without being reloaded.
#include <chrono>
#include <optional>
#include <thread>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

// A member who holds no administration rights.
constexpr const char* kMember = "hana";
constexpr const char* kMemberServerName =
    "return (document.querySelector('.channel-panel .server-name')?.textContent ?? '')";

class ServerAdmin : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true});
    signed_in_before("first", {&*server_}, "tester");
    signed_in_before("member", {&*server_}, kMember);
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    server_.reset();
  }
  // The step's picture once the window has caught up with the page.
  void next(const std::string& name) {
    std::this_thread::sleep_for(800ms);
    step(name);
  }
  static std::optional<test_server::TestServer> server_;
};

std::optional<test_server::TestServer> ServerAdmin::server_;

TEST_F(ServerAdmin, RenamesTheServerCreatesARoleAndSeesTheMembers) {
  // The member's program first, so that the admin's window opens over it.
  Program& member = app("member");
  ASSERT_TRUE(member.wait_ready()) << member.output();
  ASSERT_TRUE(member.wait_until(std::string(kMemberServerName) + ".includes('Kestrune Test Server');", 30s))
      << "the member's window does not show the server's name";
  Program& a = app();
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.server-name-btn');", 30s))
      << "the admin has no server settings button";

  step("open the server settings");
  ASSERT_TRUE(a.open_panel(".server-name-btn", ".ss-modal")) << a.last_error();
  EXPECT_EQ(a.text(".ss-modal .us-title"), "General");
  ASSERT_TRUE(a.wait_until("return !document.querySelector('#ss-upload-limit')?.disabled;"))
      << "the upload limit never loads";
  EXPECT_TRUE(a.painted(".ss-profile-card"));

  next("rename the server");
  ASSERT_TRUE(a.click("#ss-server-name"));
  desktop().key("ctrl+a");
  desktop().type("Harbour Lights");
  ASSERT_TRUE(a.wait_until("return document.querySelector('#ss-server-name')?.value === 'Harbour Lights';"))
      << "the name field does not take the typing";
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.ss-savebar');")) << "no save bar after typing";
  ASSERT_TRUE(a.click_text(".ss-savebar .primary-btn", "Save changes"));
  EXPECT_TRUE(
      a.wait_until("return document.querySelector('.settings-msg.ok')?.textContent === 'Changes saved.';"))
      << a.text(".settings-msg");
  EXPECT_TRUE(
      a.wait_until("return (document.querySelector('.channel-panel .server-name-btn')?.textContent ?? "
                   "'').includes('Harbour "
                   "Lights');"))
      << "the channel panel keeps the old name";
  EXPECT_EQ(a.text(".ss-modal .us-identity-name"), "Harbour Lights");
  EXPECT_TRUE(member.wait_until(std::string(kMemberServerName) + ".includes('Harbour Lights');", 10s))
      << "the member's window keeps the old name: " << member.text(".channel-panel");

  next("the roles");
  ASSERT_TRUE(a.click_text(".us-nav-item", "Roles"));
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.ss-role-item').length >= 5;"))
      << "the seeded roles are not listed";
  EXPECT_TRUE(a.painted(".ss-role-editor"));

  next("create a role");
  ASSERT_TRUE(a.click(".ss-role-sidebar-head .ss-icon-btn"));
  ASSERT_TRUE(a.wait_until("return document.querySelector('#ss-role-name')?.value === 'new role';"))
      << "the new role is not selected: " << a.text(".ss-role-list");

  next("name and colour it");
  ASSERT_TRUE(a.click("#ss-role-name"));
  desktop().key("ctrl+a");
  desktop().type("Lighthouse Keepers");
  ASSERT_TRUE(a.wait_until("return document.querySelector('#ss-role-name')?.value === 'Lighthouse Keepers';"))
      << "the name field does not take the typing";
  ASSERT_TRUE(a.click(".ss-swatch[title='#1abc9c']"));
  ASSERT_TRUE(a.click_text(".ss-role-editor .ss-savebar .primary-btn", "Save changes"));
  EXPECT_TRUE(
      a.wait_until("return document.querySelector('.ss-role-editor .settings-msg.ok')?.textContent === "
                   "'Role saved.';"))
      << a.text(".ss-role-editor .settings-msg");
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.ss-role-item-name')]"
                   ".some(e => e.textContent === 'Lighthouse Keepers');"))
      << "the saved name is not in the list";
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.ss-role-editor .ss-savebar');"))
      << "the editor still has unsaved changes after the save";

  next("the members");
  ASSERT_TRUE(a.click_text(".us-nav-item", "Members"));
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.ss-member-list > *').length > 10;"))
      << "the members are not listed";
  EXPECT_TRUE(a.painted(".ss-member-list"));
  ASSERT_TRUE(a.click(".ss-member .ss-icon-btn[title='More actions']")) << "no member has More actions";
  ASSERT_TRUE(a.click_text(".context-menu .context-item", "View permissions"));
  EXPECT_TRUE(a.wait_until("return !!document.querySelector('.ss-member-panel .ss-perm-summary');"))
      << "the member's permissions do not show: " << a.text(".ss-member-panel");

  next("close with Escape");
  // A click on the window's header puts the focus back in the window.
  ASSERT_TRUE(a.click(".ss-modal .us-title"));
  desktop().key("Escape");
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.ss-modal');"))
      << "Escape leaves the window open";

  next("the member's window");
  // The admin's program goes, so the picture shows the member's window.
  ASSERT_TRUE(a.quit()) << "the admin's program did not quit";
  forget_app();
  EXPECT_TRUE(member.wait_until(std::string(kMemberServerName) + ".includes('Harbour Lights');"));
  EXPECT_TRUE(member.painted(".channel-panel"));
}

}  // namespace
}  // namespace kestrune::testing::journey
