// The program itself under Xvfb, as a person meets it: it starts with a
// fresh configuration, shows its window (a screenshot goes into the build
// tree), writes its desktop files, registers its tray icon on a private
// session bus, takes a second launch's join link, hides on close and comes
// back on a show request, and quits from the tray menu with status 0. And
// without a tray host: closing the window quits. It runs in the web view's
// default rendering mode, as a person's does, so a setting that crashes the
// web process there shows here.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "desktop/app_id.hpp"
#include "desktop/streamdeck.hpp"
#include "support/child_process.hpp"
#include "support/session_bus.hpp"
#include "support/sni_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/update_stand_in.hpp"
#include "support/x_windows.hpp"

namespace fs = std::filesystem;
namespace x11 = kestrune::testing::x11;
using kestrune::testing::ChildProcess;
using kestrune::testing::TempDir;
using namespace std::chrono_literals;

namespace {

struct Profile {
  TempDir dir;
  std::vector<std::string> extra_env{};
  kestrune::testing::UpdateStandIn updates;
  fs::path config() const { return dir / "config"; }
  std::vector<std::string> env() const {
    std::vector<std::string> env = extra_env;
    env.insert(
        env.end(),
        {"KESTRUNE_CONFIG_DIR=" + config().string(), "HOME=" + (dir / "home").string(),
         "XDG_DATA_HOME=" + (dir / "data").string(), "XDG_CONFIG_HOME=" + (dir / "xdg-config").string(),
         "KESTRUNE_LOG=info,kestrune_client::tray=debug", "NO_COLOR=1", updates.environment(),
         std::string(kestrune::desktop::streamdeck::kPortVariable) + "=0"});
    return env;
  }
  ChildProcess launch(std::vector<std::string> args = {}) const {
    args.insert(args.begin(), KESTRUNE_PROGRAM);
    return ChildProcess(std::move(args), env());
  }
};

}  // namespace

TEST(Program, WindowSecondLaunchAndQuitFromTheTray) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  kestrune::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  kestrune::testing::SniWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  Profile profile;
  fs::create_directories(profile.config());
  std::ofstream(profile.config() / "voice_resume.json") << "{}";

  auto first = profile.launch();
  ASSERT_TRUE(first.wait_for_output("window: page ready", 60s)) << first.output();
  auto window = x11::wait_for_window("Kestrune", true, 20s, first.pid());
  ASSERT_TRUE(window) << "no window titled Kestrune";
  EXPECT_GE(window->width, 900);
  EXPECT_GE(window->height, 650);
  EXPECT_EQ(first.count("screenshare (gst prewarm)"), 0u) << "warmed GStreamer up unasked";
  // The page paints some time after it reports ready; on a loaded machine
  // that can take seconds.
  const auto colours = x11::screenshot_painted(
      *window, fs::path(KESTRUNE_SHOT_DIR) / "app_first_screen.png",
      [] { std::this_thread::sleep_for(250ms); }, 30s);
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  // Desktop entry, icon and scheme handler, under the profile's folders.
  const std::string id(kestrune::desktop::kAppId);
  EXPECT_TRUE(fs::exists(profile.dir / "data/applications" / (id + ".desktop")));
  EXPECT_TRUE(fs::exists(profile.dir / "data/kestrune" / (id + ".png")));
  EXPECT_TRUE(fs::exists(profile.dir / "xdg-config/mimeapps.list"));

  auto item = watcher.wait_for_item(20s);
  ASSERT_TRUE(item) << first.output();

  // A second launch hands its join link over and ends at once.
  auto second = profile.launch({"--ignored", "kestrune://join/127.0.0.1:8443/ab12"});
  EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
  EXPECT_TRUE(first.wait_for_output("join link 127.0.0.1:8443 (invite AB12) from a later launch", 10s))
      << first.output();
  EXPECT_EQ(second.output().find("window: page ready"), std::string::npos)
      << "the second launch opened a window";
  std::this_thread::sleep_for(500ms);
  auto with_link = x11::screenshot(*window, fs::path(KESTRUNE_SHOT_DIR) / "app_join_link.png");
  EXPECT_TRUE(with_link);

  // With a tray, the window manager's close only hides the window...
  ASSERT_TRUE(x11::request_close(window->id));
  EXPECT_TRUE(x11::wait_for_window("Kestrune", false, 10s, first.pid())) << "the window did not hide";
  EXPECT_TRUE(first.running());
  // ...and a plain second launch brings it back.
  auto third = profile.launch();
  EXPECT_EQ(third.wait_exit(30s), 0) << third.output();
  EXPECT_TRUE(x11::wait_for_window("Kestrune", true, 10s, first.pid())) << "the window did not come back";

  EXPECT_EQ(first.count("the page's web process"), 0u) << "the web process ended: " << first.output();

  // Quit from the tray menu: status 0, the voice-resume record gone.
  auto quit = watcher.menu_id(*item, "Quit Kestrune");
  ASSERT_TRUE(quit);
  ASSERT_TRUE(watcher.click(*item, *quit));
  EXPECT_EQ(first.wait_exit(30s), 0) << first.output();
  EXPECT_FALSE(fs::exists(profile.config() / "voice_resume.json"));
  EXPECT_NE(first.output().find("tray: menu event id=\"quit\""), std::string::npos);
}

namespace {

// The environment of the first web process found below `root`, as
// "NAME=value" lines; empty while there is none.
std::vector<std::string> web_process_environment(pid_t root) {
  std::vector<pid_t> open{root};
  while (!open.empty()) {
    const pid_t pid = open.back();
    open.pop_back();
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
    if (comm.starts_with("WebKitWebProces")) {
      std::vector<std::string> entries;
      std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
      for (std::string entry; std::getline(environ, entry, '\0');) entries.push_back(entry);
      return entries;
    }
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream children(task.path() / "children");
      for (pid_t child = 0; children >> child;) open.push_back(child);
    }
  }
  return {};
}

}  // namespace

// The page's web process gets the script engine's tiers the program picks,
// and a value the user set for one of them is left as it is.
TEST(Program, TheWebProcessStartsWithTheScriptTiersChosenAndTheUsersOwnValue) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  kestrune::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  Profile profile;
  profile.extra_env = {"JSC_useCodeCache=1"};
  auto program = profile.launch();
  ASSERT_TRUE(program.wait_for_output("window: page ready", 60s)) << program.output();
  const auto env = web_process_environment(program.pid());
  ASSERT_FALSE(env.empty()) << "no web process below the program";
  for (const std::string expected : {"JSC_useJIT=0", "JSC_useDFGJIT=0", "JSC_useCodeCache=1"})
    EXPECT_NE(std::ranges::find(env, expected), env.end()) << expected;
  EXPECT_EQ(std::ranges::count_if(env, [](const std::string& e) { return e.starts_with("JSC_useJIT="); }), 1);

  auto window = x11::wait_for_window("Kestrune", true, 20s, program.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(x11::request_close(window->id));
  EXPECT_EQ(program.wait_exit(30s), 0) << program.output();
}

TEST(Program, WithoutATrayClosingTheWindowQuits) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  kestrune::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  Profile profile;
  profile.extra_env = {"KESTRUNE_GST_DECODE=1"};  // the GStreamer warm-up runs beside start-up
  auto program = profile.launch();
  ASSERT_TRUE(program.wait_for_output("closing the window will quit", 60s)) << program.output();
  EXPECT_TRUE(program.wait_for_output("screenshare (gst prewarm): ", 10s)) << program.output();
  auto window = x11::wait_for_window("Kestrune", true, 20s, program.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(x11::request_close(window->id));
  EXPECT_EQ(program.wait_exit(30s), 0) << program.output();
  EXPECT_EQ(program.count("tray: no system tray available"), 1u);
}
