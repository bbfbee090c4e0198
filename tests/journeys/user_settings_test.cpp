// A person opens the user settings from the gear of their card, changes the
// name and the tagline on the Profile tab against the seeded server, looks at
// the other tabs and closes the window with Escape.
#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

class UserSettingsJourney : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true});
    signed_in_before("first", {&*server_});
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    server_.reset();
  }
  static std::optional<models::UserEntry> user(const std::string& id) {
    for (const auto& u : server_->world().users)
      if (u.id == id) return u;
    return std::nullopt;
  }
  static std::optional<test_server::TestServer> server_;
};

std::optional<test_server::TestServer> UserSettingsJourney::server_;

TEST_F(UserSettingsJourney, ProfileNameAndTagline) {
  Program& a = app();
  const std::string me = server_->user_id("tester");
  const auto tester = [&] { return user(me); };
  step("open from the gear");
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.click(".user-card-actions button[title='User Settings']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelector('.us-title')?.textContent === 'Profile';"))
      << "the settings window did not open on Profile";
  ASSERT_TRUE(a.painted(".us-modal", 30s)) << "the settings window never reached the screen";
  const auto modal = a.rect(".us-modal");
  const auto window = a.window_rect();
  ASSERT_TRUE(modal && window && modal->inside(*window)) << "the settings window is not inside the window";
  EXPECT_EQ(a.text(".us-identity-name"), "tester");

  step("change the name");
  const std::string name_field = ".us-content .settings-field-row .text-input";
  ASSERT_TRUE(a.click(name_field)) << a.last_error();
  desktop().key("ctrl+a");
  ASSERT_TRUE(a.type_into(name_field, "tessa")) << a.last_error();
  ASSERT_TRUE(a.click(".us-content .settings-field-row .primary-btn")) << a.last_error();
  ASSERT_TRUE(a.wait_until(
      "return [...document.querySelectorAll('.us-content .settings-msg')].some(e => e.textContent === "
      "'Username updated.');",
      20s))
      << "no success line: " << a.text(".us-content");
  ASSERT_TRUE(tester());
  EXPECT_EQ(tester()->username, "tessa");

  step("change the tagline");
  const std::string tagline = ".us-content input[placeholder='Pronouns, profession, anything short']";
  ASSERT_TRUE(a.type_into(tagline, "plays bass")) << a.last_error();
  EXPECT_TRUE(
      a.wait_until("return document.querySelector('.profile-field-count')?.textContent === '10/48';"));
  ASSERT_TRUE(a.click(".profile-save-row .primary-btn")) << a.last_error();
  ASSERT_TRUE(a.wait_until(
      "return document.querySelector('.profile-save-row .settings-msg')?.textContent === 'Profile saved.';",
      20s))
      << "no saved line: " << a.text(".profile-save-row");
  ASSERT_TRUE(tester());
  EXPECT_EQ(tester()->tagline, "plays bass");
  shot("UserSettingsJourney-profile");

  step("the other tabs");
  ASSERT_TRUE(a.click(".us-nav-item[title='General']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelector('.us-title')?.textContent === 'General';"));
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.chat-preview');"));
  shot("UserSettingsJourney-general");
  ASSERT_TRUE(a.click(".us-nav-item[title='About']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelector('.us-title')?.textContent === 'About';"));
  shot("UserSettingsJourney-about");

  step("close with Escape");
  desktop().key("Escape");
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.us-modal');")) << "Escape left the window open";
}

}  // namespace
}  // namespace kestrune::testing::journey
