// The About tab: versions, and the Updates group as the updater reports.
#include "components/settings/about_tab.hpp"
#include "components/settings/user_settings.hpp"
#include "desktop/updater.hpp"
#include "state/app_state.hpp"
#include "support/screen_fixture.hpp"

namespace kestrune::testing {
namespace {

using models::updater::CheckStatus;
using models::updater::UpdateState;
using ui::by_class;
using ui::by_tag;
using ui::by_text;

// CHECK_NOW belongs to the process, not to the fixture, so a sender left by one test would still
// be there in the next. It is therefore emptied before the tab is mounted and again after the
// test.
class AboutTest : public ScreenTest {
 protected:
  void SetUp() override {
    reset_check_now();
    mount(ui::component(components::settings::AboutTab, s));
  }
  void TearDown() override { reset_check_now(); }
  static void reset_check_now() {
    std::lock_guard lock(desktop::updater::CHECK_NOW.mutex);
    desktop::updater::CHECK_NOW.sender.reset();
  }
  // Texts in page order: the client version is at 0 and the server's at 1. The updater's status
  // line has the same class, so the list grows when one shows, and tests of that line read it from
  // the back.
  std::vector<std::string> values() {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("settings-value"))) out.push_back(dom_.text(n));
    return out;
  }
  // None when the page has no such button, which lets a test assert its absence. check_button()
  // dereferences the result, so it must not be called once a ready update has replaced that
  // button.
  std::optional<ui::NodeId> button_named(const std::string& text) {
    return dom_.find(by_tag("button") && by_text(text));
  }
  ui::NodeId check_button() { return *button_named("Check for updates"); }
  // Sets both signals before the page settles, so no check sees a new status beside an old update.
  // Leaving out `u` clears an update reported earlier.
  void report(CheckStatus c, std::optional<UpdateState> u = std::nullopt) {
    s->desktop.update_check_status.set(std::move(c));
    s->desktop.update_state.set(std::move(u));
    settle();
  }
};

TEST_F(AboutTest, VersionGroupShowsClientAndServer) {
  // Stops at the opening bracket, so the text inside the brackets is not pinned. The version
  // itself is, and this literal has to change along with it.
  const std::string client = "1.0.18 (";
  ASSERT_EQ(values().size(), 2u);
  EXPECT_TRUE(values()[0].starts_with(client)) << values()[0];
  EXPECT_TRUE(values()[0].ends_with(")"));
  EXPECT_EQ(values()[1], "Not connected");
  EXPECT_FALSE(shows("settings-hint"));

  s->server.active_server.set("https://den.example");
  s->server.server_name.set("Den");
  settle();
  EXPECT_EQ(values()[1], "Unknown (older server)");
  // U+2068 and U+2069 are the Unicode isolate marks around the name: they keep a right-to-left
  // server name from reordering the rest of the sentence.
  EXPECT_EQ(dom_.text(dom_.get(by_class("settings-hint"))), "Server version is for \u2068Den\u2069.");

  // An empty version still counts as reported: the row goes blank and does not fall back to
  // "Unknown (older server)".
  for (const std::string v : {"2.4.1", ""}) {
    s->server.server_version.set(v);
    settle();
    EXPECT_EQ(values()[1], v);
  }
}

TEST_F(AboutTest, StatusFollowsTheUpdaterAndTheButtonWaitsWhileItWorks) {
  struct Case {
    CheckStatus status;
    std::optional<std::string> text;  // none: no status span
    std::string classes;
    bool disabled;
  };
  const std::vector<Case> cases{
      {CheckStatus::Idle, std::nullopt, "", false},
      {CheckStatus::Checking, "Checking\u2026", "settings-value", true},
      {CheckStatus::UpToDate, "You're on the latest version.", "settings-value", false},
      {CheckStatus::downloading("1.2.0", std::nullopt), "Downloading 1.2.0\u2026", "settings-value", true},
      {CheckStatus::downloading("1.2.0", 100), "Downloading 1.2.0\u2026 100%", "settings-value", true},
      {CheckStatus::failed("Couldn't check for updates: timed out"), "Couldn't check for updates: timed out",
       "settings-value update-error", false},
  };
  // All cases run on one mounted page, so each also checks the step from the one before: the
  // failure after "100%" must enable the button again.
  for (const auto& c : cases) {
    report(c.status);
    const auto row = dom_.parent(check_button());
    EXPECT_EQ(dom_.attr(check_button(), "disabled").has_value(), c.disabled) << c.classes;
    const auto kids = dom_.child_elements(row);
    if (!c.text) {
      EXPECT_EQ(kids.size(), 1u);
      continue;
    }
    // Stops the test here if the status span is absent, since kids[1] would be read past the end.
    // kids[0] is the button.
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(dom_.text(kids[1]), *c.text);
    EXPECT_EQ(cls_of(kids[1]), c.classes);
  }
}

TEST_F(AboutTest, CheckButtonWakesTheUpdaterOnlyOnceItRuns) {
  dom_.click(check_button());  // before the updater starts: nothing, no crash
  settle();
  auto [tx, rx] = rt::unbounded<std::monostate>();
  // The sender arrives after the tab was mounted and clicked once, so the button has to look it up
  // at each click. A sender taken at mount would leave the next click without effect.
  ASSERT_TRUE(desktop::updater::CHECK_NOW.set_once(std::move(tx)));
  dom_.click(check_button());
  settle();
  EXPECT_TRUE(rx.try_recv().has_value());
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_EQ(s->desktop.update_check_status.peek(), CheckStatus::Idle)
      << "the updater reports, not the button";
}

TEST_F(AboutTest, AvailableAddsADownloadRowBesideAFailure) {
  report(CheckStatus::failed("Updating to 1.3.0 failed: disk full"), UpdateState::available("1.3.0"));
  EXPECT_TRUE(dom_.find(by_class("update-error")).has_value());
  const auto hint = dom_.get(by_class("settings-hint"));
  EXPECT_EQ(dom_.text(hint), "Kestrune 1.3.0 is available, but this copy can't update itself.");
  const auto download = button_named("Download");
  ASSERT_TRUE(download);
  EXPECT_EQ(cls_of(*download), "ghost-btn small");
}

TEST_F(AboutTest, ReadyUpdateShowsOnlyTheRestartAndAFailedRestartIsANotice) {
  // The path lies in a directory the test never creates, so the restart fails and brings up the
  // notice. The status still says downloading, which shows that a ready update wins over it.
  report(CheckStatus::downloading("1.3.0", 40),
         UpdateState::ready("1.3.0", dir_.path() / "missing" / "kestrune"));
  EXPECT_FALSE(button_named("Check for updates"));
  EXPECT_FALSE(shows("update-error"));
  EXPECT_EQ(values().back(), "Kestrune 1.3.0 is installed.");
  const auto restart = button_named("Restart to update");
  ASSERT_TRUE(restart);
  dom_.click(*restart);
  settle();
  const auto notice = s->desktop.notice.peek();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Couldn't restart Kestrune (")) << *notice;
  EXPECT_TRUE(notice->ends_with("). Close it and start it again to finish updating.")) << *notice;
  EXPECT_TRUE(button_named("Restart to update")) << "the user can try again";
}

}  // namespace
}  // namespace kestrune::testing
