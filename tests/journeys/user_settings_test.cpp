// A person opens the user settings from the gear of their card, changes the
// name and the tagline on the Profile tab against the seeded server, looks at
// the other tabs and closes the window with Escape, then makes a Kestrune ID
// and links the password account to it. Another, whose
// configuration folder's disk fills up, changes the theme and is told in
// words that it could not be saved; once there is room the next change is.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

#include "base/file_write.hpp"
#include "support/journey/journey.hpp"
#include "support/small_disk.hpp"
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
    forget_app("full");  // the program on the small disk goes before its disk
    disk_.reset();
    JourneyTest::TearDownTestSuite();
    server_.reset();
  }
  static std::optional<models::UserEntry> user(const std::string& id) {
    for (const auto& u : server_->world().users)
      if (u.id == id) return u;
    return std::nullopt;
  }
  static std::optional<test_server::TestServer> server_;
  static std::optional<SmallDisk> disk_;
};

std::optional<test_server::TestServer> UserSettingsJourney::server_;
std::optional<SmallDisk> UserSettingsJourney::disk_;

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
  ASSERT_TRUE(a.type_over(name_field, "tessa")) << a.last_error();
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
  ASSERT_TRUE(a.type_over(tagline, "plays bass")) << a.last_error();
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
  const Picture shown = desktop().capture(*modal);
  desktop().key("Escape");
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.us-modal');")) << "Escape left the window open";
  // The step's picture comes next: the screen lags the page by a frame or more.
  ASSERT_TRUE(desktop().wait_for_change(*modal, shown, std::chrono::steady_clock::now(), 15s))
      << "the screen still shows the settings window";
  (void)desktop().settled(*modal, 300ms, 5s);
}

TEST_F(UserSettingsJourney, APasswordAccountIsLinkedToANewKestruneId) {
  Program& a = app();
  step("open the Kestrune ID tab");
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.click(".user-card-actions button[title='User Settings']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelector('.us-title')?.textContent === 'Profile';"));
  ASSERT_TRUE(open_tab(a, desktop(), "Kestrune ID")) << "the tab never came on screen: " << a.last_error();

  step("create the ID");
  ASSERT_TRUE(a.click_text(".us-content button", "Create")) << a.last_error();
  ASSERT_TRUE(a.click_text(".us-content button", "I've saved it"))
      << "no recovery code: " << a.text(".us-content");

  step("link the password account");
  ASSERT_TRUE(
      a.wait_until("return document.querySelector('.id-server-row .id-badge')?.textContent === "
                   "'Password account';"))
      << a.text(".us-content");
  ASSERT_TRUE(a.click_text(".id-server-row button", "Link to ID")) << a.last_error();
  EXPECT_TRUE(
      a.wait_until("return document.querySelector('.id-server-row .id-badge')?.textContent === "
                   "'Kestrune ID';",
                   30s))
      << "not linked: " << a.text(".us-content");
  EXPECT_FALSE(a.exists(".id-server-row + .settings-msg.error")) << a.text(".us-content");
  // The signed-in member (renamed by the journey before) now holds the ID's key.
  const auto users = server_->world().users;
  const auto linked =
      std::ranges::find_if(users, [](const models::UserEntry& u) { return u.id_key.has_value(); });
  ASSERT_NE(linked, users.end()) << "the server holds no key for the account";
  EXPECT_TRUE(linked->username == "tester" || linked->username == "tessa") << linked->username;
  shot("linked");

  // The focused Link button is gone with the link, so Escape would reach no
  // handler of the window: it closes by its button.
  const auto modal = a.rect(".us-modal");
  ASSERT_TRUE(modal);
  const Picture shown = desktop().capture(*modal);
  ASSERT_TRUE(a.click(".us-close")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.us-modal');")) << "the window stayed open";
  // The step's picture comes next: the screen lags the page by a frame or more.
  ASSERT_TRUE(desktop().wait_for_change(*modal, shown, std::chrono::steady_clock::now(), 15s))
      << "the screen still shows the settings window";
  (void)desktop().settled(*modal, 300ms, 5s);
}

// The theme prefs.json holds, or "" when it is missing or not whole.
std::string saved_theme(const std::filesystem::path& config) {
  auto text = base::files::read(config / "prefs.json");
  if (!text) return "";
  auto prefs = Json::parse(*text, nullptr, false);
  return prefs.is_object() && prefs.contains("theme") && prefs["theme"].is_string()
             ? prefs["theme"].get<std::string>()
             : "";
}

bool wait_for_saved_theme(const std::filesystem::path& config, const std::string& theme) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (saved_theme(config) == theme) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The window's line about the settings, from the toast ("" while there is none).
std::string settings_line(Program& a) {
  auto line = a.page(
      "return [...document.querySelectorAll('.toast-failed-save')].map(e => e.textContent)"
      ".find(t => t.includes('your settings')) ?? '';");
  return line && line->is_string() ? line->get<std::string>() : "";
}

// The colour most of the picture has (a toast's background).
std::uint32_t main_colour(const Picture& picture) {
  std::map<std::uint32_t, std::size_t> counts;
  for (std::uint32_t pixel : picture.pixels) ++counts[pixel];
  return std::ranges::max_element(counts, {}, &std::pair<const std::uint32_t, std::size_t>::second)->first;
}

// Until hardly a pixel of `area` has `colour` any more, and the region holds
// still (a repaint on software GL may show a blank frame first).
bool colour_leaves_screen(Desktop& desktop, const Rect& area, std::uint32_t colour) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::optional<Picture> last;
  while (std::chrono::steady_clock::now() < until) {
    Picture now = desktop.capture(area);
    const bool gone = std::ranges::count(now.pixels, colour) * 20 < std::ssize(now.pixels);
    if (gone && last == now) return true;
    last = gone ? std::optional(std::move(now)) : std::nullopt;
    std::this_thread::sleep_for(300ms);
  }
  return false;
}

// The configuration folder is a disk of 4 MiB (a tmpfs) that the journey fills
// while the program runs; once there is room again the failed save lands by
// itself. Without root no disk can be mounted: the folder is
// then made read-only instead, which stops anyone but root.
TEST_F(UserSettingsJourney, AFullDiskIsSaidInWordsAndTheNextChangeIsSavedOnceThereIsRoom) {
  const std::filesystem::path config = dir() / "full" / "config";
  const SmallDisk& disk = disk_.emplace(config, 4 << 20);  // unmounted after the programs have gone
  const bool as_root = ::geteuid() == 0;
  if (!disk.mounted() && as_root)
    GTEST_SKIP() << "no small disk for the configuration folder: " << disk.why_not();
  forget_app("first");                             // its window would stay in front of this one
  signed_in_before("full", {&*server_}, "brook");  // "tester" may have been renamed by now
  Program& a = app("full");
  step("choose a theme while there is room");
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.click(".user-card-actions button[title='User Settings']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.us-modal');")) << "no settings window";
  ASSERT_TRUE(a.click(".us-nav-item[title='Themes']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelector('.us-title')?.textContent === 'Themes';"));
  ASSERT_TRUE(a.painted(".theme-row", 30s)) << "the theme buttons never reached the screen";
  ASSERT_TRUE(a.click_text(".theme-option", "Ruby")) << a.last_error();
  ASSERT_TRUE(wait_for_saved_theme(config, "ruby")) << "prefs.json holds " << saved_theme(config);

  step("the disk fills up");
  std::string reason;
  if (disk.mounted()) {
    ASSERT_EQ(fill_disk(config), ENOSPC);
    reason = "No space left on device";
  } else {
    ASSERT_EQ(::chmod(config.c_str(), 0555), 0);
    reason = "Permission denied";
  }
  ASSERT_TRUE(a.click_text(".theme-option", "Emerald")) << a.last_error();
  const std::string sentence = "Couldn't save your settings: " + reason + ". Kestrune will keep trying.";
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.toast-failed-save')]"
                   ".some(e => e.textContent === " +
                   js(sentence) + ");"))
      << "the window does not say it: " << a.text(".toast-error");
  ASSERT_TRUE(a.painted(".toast-failed-save"));
  shot("full-disk");
  EXPECT_EQ(saved_theme(config), "ruby") << "the settings saved before stay whole";
  EXPECT_FALSE(std::filesystem::exists(base::files::temporary_sibling(config / "prefs.json")));
  EXPECT_EQ(a.text(".theme-option.active"), "Emerald") << "the change stays in the window";

  step("room again, and the next change");
  const auto toast = a.rect(".toast-error");
  ASSERT_TRUE(toast);
  const Picture with_line = desktop().capture(*toast);
  if (disk.mounted())
    std::filesystem::remove(config / "filler");
  else
    ASSERT_EQ(::chmod(config.c_str(), 0755), 0);
  // The failed save is tried again by itself: the change made on the full disk lands without another.
  // The retries wait up to 30 s apart.
  for (auto until = std::chrono::steady_clock::now() + 40s;
       saved_theme(config) != "emerald" && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(saved_theme(config), "emerald") << "the failed save was not tried again";
  EXPECT_TRUE(
      a.wait_until("return ![...document.querySelectorAll('.toast-failed-save')]"
                   ".some(e => e.textContent.includes('your settings'));",
                   40s))
      << "the line stays once the retry saved the settings: " << settings_line(a);
  ASSERT_TRUE(a.click_text(".theme-option", "Obsidian")) << a.last_error();
  EXPECT_TRUE(wait_for_saved_theme(config, "obsidian")) << "prefs.json holds " << saved_theme(config);
  EXPECT_TRUE(
      a.wait_until("return ![...document.querySelectorAll('.toast-failed-save')]"
                   ".some(e => e.textContent.includes('your settings'));"))
      << "the line stays after a save that worked: " << settings_line(a);
  // Gone from the screen too, which lags the page by seconds on software GL.
  EXPECT_TRUE(colour_leaves_screen(desktop(), *toast, main_colour(with_line)))
      << "the screen still shows the line";
  shot("room-again");
}

}  // namespace
}  // namespace kestrune::testing::journey
