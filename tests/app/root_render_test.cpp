// The root component's page in each state: the welcome screen, the frame of
// a connected or reconnecting server, the connecting and error screens, the
// update banner, the toast and the theme of the root element; the toast and
// the connection states as live regions.
#include "app_fixture.hpp"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "session/server_connection.hpp"
#include "ui/html.hpp"

namespace kestrune::testing {
namespace {

using state::ConnStatus;
using ui::by_class;
using ui::by_tag;
using ui::by_text;

// Mounts the root component on a headless page, changes the signals that connections, the updater
// and the settings would change, and checks what the page then shows. Configuration files are
// written before the mount, which restores from them. After a signal is set directly, settle has
// to run before the page is searched; set_status and the simulated clicks and keys are followed by
// checks at once. Elements are mostly looked up again after a change, so that a check sees the
// current render.
models::updater::UpdateState update(std::string version, std::optional<std::string> installed_at) {
  models::updater::UpdateState u;
  u.version = std::move(version);
  u.installed = installed_at.has_value();
  u.program_path = std::move(installed_at);
  return u;
}

TEST_F(AppTest, WithoutServersTheWelcomeScreenShowsAndTheBoxOpensWhatIsTyped) {
  mount();
  EXPECT_TRUE(dom_.find(by_text("Welcome to Kestrune")));
  EXPECT_TRUE(shows("server-rail"));
  EXPECT_FALSE(shows("left-panel")) << "only the rail in the sidebar";
  EXPECT_TRUE(s()->server.connection_tasks.peek().empty());

  const auto box = dom_.get(by_class("text-input"));
  EXPECT_EQ(dom_.focused(), box) << "a new user can type the address at once";
  const auto connect = dom_.get(by_text("Connect"));
  EXPECT_TRUE(dom_.attr(connect, "disabled")) << "nothing typed";
  // Blanks alone count as nothing typed, so the button stays disabled.
  dom_.input(box, "   ");
  EXPECT_TRUE(dom_.attr(dom_.get(by_text("Connect")), "disabled"));
  // The blanks around the address are trimmed: the dialog below names exactly "chat.example:8443".
  dom_.input(box, "  chat.example:8443 ");
  EXPECT_FALSE(dom_.attr(dom_.get(by_text("Connect")), "disabled"));
  dom_.key_down(box, "Enter");
  // The rail takes the join link and asks to sign in to that server.
  EXPECT_FALSE(s()->account.pending_join_link.peek());
  const auto dialog = dom_.find(by_class("auth-modal"));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dom_.text(dom_.get(by_class("auth-modal-name"), *dialog)), "chat.example:8443");
  // The box is emptied once the address has been handed on.
  EXPECT_EQ(dom_.value(dom_.get(by_class("text-input"))), "");

  // A new device may sign in through another one; with an identity it may not.
  dom_.click(dom_.get(by_text("Sign in with another device"), dom_.get(by_class("welcome"))));
  EXPECT_TRUE(s()->account.signin_start_open.peek());
}

// The role of the nearest live region around the element that shows `text`
// (none outside one): what a screen reader is told of when the text comes.
std::optional<std::string> live_region(const ui::HeadlessDom& dom, const std::string& text) {
  auto node = dom.find(by_text(text));
  // A text that is missing gives a value no role can equal, so a failure tells it apart from a
  // text that is shown outside a live region.
  if (!node) return "(no such text)";
  // The walk starts at the element itself and stops before the root, whose own role is not looked
  // at. The nearest of the two roles wins and other roles are passed over.
  for (ui::NodeId at = *node; at != dom.root(); at = dom.parent(at))
    if (auto role = dom.attr(at, "role"); role == "status" || role == "alert") return role;
  return std::nullopt;
}

TEST_F(AppTest, ConnectionStatesAndNoticesAreLiveRegions) {
  // The entry has no sign-in, so the error screen is up right after the mount, before a status is
  // set.
  write_config("servers.json", R"([{"address":"a"}])");
  mount();
  EXPECT_EQ(live_region(dom_, "Could not connect to server."), "alert");
  set_status("a", ConnStatus::Connecting);
  EXPECT_EQ(live_region(dom_, "Connecting…"), "status");
  set_status("a", ConnStatus::Reconnecting);
  EXPECT_EQ(live_region(dom_, "Reconnecting…"), "status");
  s()->desktop.notice.set("Cannot join Lounge: no microphone could be opened");
  settle();
  EXPECT_EQ(live_region(dom_, "Cannot join Lounge: no microphone could be opened"), "alert");
}

TEST_F(AppTest, EachConnectionStateHasItsScreen) {
  write_config("servers.json", R"([{"address":"a"},{"address":"b"}])");
  mount();
  ASSERT_EQ(s()->server.active_server.peek(), "a");
  EXPECT_TRUE(dom_.find(by_text("Could not connect to server."))) << "open, but no connection task";
  EXPECT_TRUE(dom_.find(by_text("Retry")));

  set_status("a", ConnStatus::Connecting);
  EXPECT_TRUE(dom_.find(by_text("Connecting…")));
  EXPECT_TRUE(shows("connecting-spinner"));
  EXPECT_FALSE(shows("channel-panel"));

  set_status("a", ConnStatus::Connected);
  EXPECT_TRUE(shows("channel-panel"));
  EXPECT_TRUE(shows("chat-users-region"));
  EXPECT_FALSE(shows("reconnect-banner"));
  // The header follows the server_name signal, not the saved address "a".
  s()->server.server_name.set("Alpha Base");
  settle();
  EXPECT_EQ(dom_.text(dom_.get(by_class("panel-header-name"))), "Alpha Base");

  set_status("a", ConnStatus::Reconnecting);
  EXPECT_TRUE(shows("channel-panel")) << "the chat stays while reconnecting";
  EXPECT_TRUE(shows("chat-users-region"));
  EXPECT_EQ(dom_.text(dom_.get(by_class("reconnect-banner"))), "Reconnecting…");

  set_status("a", ConnStatus::Failed);
  EXPECT_TRUE(dom_.find(by_text("Could not connect to server.")));
  EXPECT_FALSE(shows("chat-users-region"));

  // The status is still Failed, so the error text can only have gone because the hub is open.
  s()->dm.hub_open.set(true);
  settle();
  EXPECT_TRUE(shows("dm-sidebar"));
  EXPECT_FALSE(dom_.find(by_text("Could not connect to server."))) << "the hub replaces the server view";
}

TEST_F(AppTest, RetryStartsAFreshConnection) {
  // The entry carries a sign-in for Retry to connect with, and the loopback address keeps the
  // attempt on this machine.
  write_config("servers.json", R"([{"address":"127.0.0.1:9","auth":)" + auth_json("me") + "}]");
  mount();
  set_status("127.0.0.1:9", ConnStatus::Failed);
  // With the map emptied, the entry found at the end can only come from the click.
  s()->server.connection_tasks.update([](auto& tasks) { tasks.clear(); });  // the failed task ended
  settle();
  dom_.click(dom_.get(by_text("Retry")));
  EXPECT_TRUE(s()->server.connection_tasks.peek().contains("127.0.0.1:9"));
}

TEST_F(AppTest, TheUpdateBannerShowsUntilDismissed) {
  mount();
  EXPECT_FALSE(shows("update-banner"));
  // Without a program path the update counts as not installed, and the banner offers the download.
  s()->desktop.update_state.set(update("1.2.3", std::nullopt));
  settle();
  auto banner = dom_.get(by_class("update-banner"));
  EXPECT_TRUE(dom_.find(by_text("Kestrune 1.2.3 is available."), banner));
  EXPECT_TRUE(dom_.find(by_text("Download"), banner));

  // With a path the same version counts as installed, and the banner offers the restart instead.
  s()->desktop.update_state.set(update("1.2.3", "/opt/k"));
  settle();
  banner = dom_.get(by_class("update-banner"));
  EXPECT_TRUE(dom_.find(by_text("Kestrune 1.2.3 is ready."), banner));
  dom_.click(dom_.get(by_text("Restart to update")));
  ASSERT_TRUE(s()->desktop.notice.peek());
  // Only the beginning is compared, as the reason in the brackets can differ between systems.
  EXPECT_TRUE(s()->desktop.notice.peek()->starts_with("Couldn't restart Kestrune ("))
      << *s()->desktop.notice.peek();
  EXPECT_TRUE(shows("update-banner")) << "a failed restart keeps the banner";
  EXPECT_TRUE(shows("toast-error"));

  // Closing the banner records the dismissal and leaves the toast, which is closed by its own
  // button below.
  dom_.click(dom_.get(by_class("close-btn")));
  EXPECT_FALSE(shows("update-banner"));
  EXPECT_TRUE(s()->desktop.update_dismissed.peek());

  dom_.click(dom_.get(by_tag("button"), dom_.get(by_class("toast-error"))));
  EXPECT_FALSE(shows("toast-error"));
}

TEST_F(AppTest, TheBannersDownloadOpensTheFrontPageOfTheDownloadSite) {
  TempDir bin;
  const auto argv = bin.path() / "argv";
  std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << argv.string() << "'\n";
  // Without the execute permission the script would be passed over and the system's own xdg-open
  // could start.
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  mount();
  s()->desktop.update_state.set(update("1.2.3", std::nullopt));
  settle();
  dom_.click(dom_.get(by_text("Download"), dom_.get(by_class("update-banner"))));
  std::string opened;
  // The script runs as a separate process, so the file is polled, for about 5 seconds at most (500
  // times 10 ms). The line end is written last; waiting for it avoids taking half an address.
  for (int i = 0; i < 500 && !opened.ends_with('\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(argv);
    opened.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_TRUE(opened.ends_with('\n')) << "xdg-open was not started";
  opened.pop_back();
  GUri* uri = g_uri_parse(opened.c_str(), G_URI_FLAGS_NONE, nullptr);
  ASSERT_NE(uri, nullptr) << opened;
  // The scheme, path and query are checked and the host is left open, so the site can move without
  // breaking the test.
  EXPECT_STREQ(g_uri_get_scheme(uri), "https");
  EXPECT_STREQ(g_uri_get_path(uri), "/") << opened;
  EXPECT_EQ(g_uri_get_query(uri), nullptr);
  // The strings returned by the getters belong to the URI, so it is released only after the last
  // check.
  g_uri_unref(uri);
}

TEST_F(AppTest, TheRootElementCarriesTheThemeAndTheSidebarItsWidth) {
  mount();
  const auto app = [&] { return dom_.get(by_class("app")); };
  s()->prefs.theme.set("emerald");
  settle();
  EXPECT_EQ(dom_.attr(app(), "data-theme"), "emerald");
  EXPECT_EQ(dom_.attr(app(), "data-glass"), "true");
  // A built-in theme is chosen by its name alone; only "custom" below writes its colours into the
  // style attribute.
  EXPECT_FALSE(dom_.attr(app(), "style"));

  s()->prefs.theme.set("custom");
  settle();
  EXPECT_FALSE(dom_.attr(app(), "data-glass"));
  ASSERT_TRUE(dom_.attr(app(), "style"));
  EXPECT_TRUE(dom_.attr(app(), "style")->starts_with("--bg-primary: #1e1f22;"));

  const auto sidebar = [&] { return *dom_.attr(dom_.get(by_class("sidebar")), "style"); };
  // A whole width is written without decimals, while 252.5 keeps its fraction.
  EXPECT_EQ(sidebar(), "--channel-width: 240px; ");
  s()->prefs.channel_width.set(252.5f);
  settle();
  EXPECT_EQ(sidebar(), "--channel-width: 252.5px; ");

  // Mouse and keys in the window count as activity for auto-away.
  clock_->advance(std::chrono::seconds(30));
  dom_.fire(app(), ui::EventKind::mousemove);
  // The clock moved 30 seconds before the event, so a time equal to now can only have come from
  // the mouse move.
  EXPECT_EQ(s()->presence.last_activity.peek(), clock_->now());
}

TEST_F(AppTest, ThePageScriptsRunOnceAndTheFontRulesFollowTheChoices) {
  mount();
  auto scripts = dom_.scripts();
  // Stops the test here if scripts are missing, since the next lines index into the list.
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_NE(scripts[0]->script().find("keydown"), std::string::npos);
  EXPECT_NE(scripts[1]->script().find("kestruneAutosizeTick"), std::string::npos);
  // None of them shapes the first screen: none runs before it is drawn.
  ASSERT_GE(scripts.size(), std::size(app::kPageScripts));
  // Counts the page scripts that do not begin by waiting for the first drawing. Only the leading
  // entries, as many as kPageScripts holds, are looked at.
  const auto before_first_frame = std::count_if(
      scripts.begin(), scripts.begin() + std::size(app::kPageScripts), [](ui::PageScript* script) {
        return !script->script().starts_with("await window.kestruneUi.drawn();");
      });
  EXPECT_EQ(before_first_frame, 0);
  // The theme change forces a render of the root; an unchanged number of scripts shows that it
  // added none.
  s()->prefs.theme.set("ruby");
  settle();
  EXPECT_EQ(dom_.scripts().size(), scripts.size()) << "a re-render evaluates nothing again";

  const auto fonts = [&] { return dom_.text(dom_.get(by_tag("style"))); };
  EXPECT_NE(fonts().find(R"(.app{--font:"Kestrune Brush",)"), std::string::npos);
  // Choosing a font adds it to the rule for the messages and the input box.
  s()->prefs.ui_font.set("Inter");
  settle();
  EXPECT_NE(fonts().find(R"(.chat-messages,.chat-input-wrap{--font:"Inter",)"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::testing
