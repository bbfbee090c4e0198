// A person opens the user settings from the gear of their card, changes the
// name and the tagline on the Profile tab against the seeded server, looks at
// the other tabs and closes the window with Escape.
#include <thread>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

// Waits until `area` holds still on screen for half a second.
bool still_on_screen(Desktop& desktop, const Rect& area) {
  Picture last = desktop.capture(area);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(500ms);
    Picture now = desktop.capture(area);
    if (now == last) return true;
    last = std::move(now);
  }
  return false;
}

// Clicks a tab of the navigation and waits until the screen shows the change
// and holds still: the screen lags the page on software GL.
bool open_tab(Program& a, Desktop& desktop, const std::string& label) {
  const auto main = a.rect(".us-main");
  if (!main) return false;
  const Picture before = desktop.capture(*main);
  if (!a.click(".us-nav-item[title='" + label + "']")) return false;
  if (!a.wait_until("return document.querySelector('.us-title')?.textContent === '" + label + "';"))
    return false;
  if (!desktop.wait_for_change(*main, before, std::chrono::steady_clock::now(), 15s)) return false;
  return still_on_screen(desktop, *main);
}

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
  ASSERT_TRUE(a.click(tagline)) << a.last_error();
  desktop().key("ctrl+a");
  ASSERT_TRUE(a.type_into(tagline, "plays bass")) << a.last_error();
  EXPECT_TRUE(a.wait_until("return document.querySelector('.profile-field-count')?.textContent === '10/48';"))
      << "the counter: " << a.text(".profile-field-count");
  // The save button sits below the fold of the small window: a person turns the wheel.
  const auto body = a.rect(".us-body");
  ASSERT_TRUE(body);
  const std::string save_clear =
      "const b = document.querySelector('.profile-save-row .primary-btn').getBoundingClientRect();"
      " const v = document.querySelector('.us-body').getBoundingClientRect();"
      " return b.top >= v.top && b.bottom <= v.bottom;";
  bool clear = a.wait_until(save_clear, 300ms);
  for (int turn = 0; turn < 20 && !clear; ++turn) {
    desktop().wheel(body->centre(), 2);
    clear = a.wait_until(save_clear, 300ms);
  }
  ASSERT_TRUE(clear) << "the Save button never came into view";
  // A loaded machine may still be scrolling when the pointer comes down, and
  // the press then misses; a person clicks again (a running save ignores it).
  const std::string saved =
      "return document.querySelector('.profile-save-row .settings-msg')?.textContent === 'Profile saved.';";
  bool done = false;
  for (int attempt = 0; attempt < 3 && !done; ++attempt) {
    const auto save = a.settled_rect(".profile-save-row .primary-btn");
    ASSERT_TRUE(save) << "the Save button never came to rest";
    desktop().click(save->centre());
    done = a.wait_until(saved, attempt < 2 ? 8s : 20s);
  }
  ASSERT_TRUE(done) << "no saved line: " << a.text(".profile-save-row");
  ASSERT_TRUE(tester());
  EXPECT_EQ(tester()->tagline, "plays bass");
  EXPECT_TRUE(a.painted(".profile-save-row .settings-msg", 30s));
  EXPECT_TRUE(still_on_screen(desktop(), *body));
  shot("profile");

  step("the other tabs");
  ASSERT_TRUE(open_tab(a, desktop(), "General"))
      << "the General tab never came on screen: " << a.last_error();
  EXPECT_TRUE(a.exists(".chat-preview"));
  shot("general");
  ASSERT_TRUE(open_tab(a, desktop(), "About")) << "the About tab never came on screen: " << a.last_error();
  shot("about");

  step("close with Escape");
  desktop().key("Escape");
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.us-modal');")) << "Escape left the window open";
}

}  // namespace
}  // namespace kestrune::testing::journey
