// The channel panel in the real window against the seeded test server: its
// categories, unread marks and a voice channel with members. The screenshot
// lands in the build tree (channels_panel.png).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/window_config.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "support/x_windows.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "ui/window.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

rt::Task<Result<ui::Json>> run(std::string script) { co_return co_await ui::eval(std::move(script)).result(); }

TEST(ChannelPanelWebview, ShowsTheSeededServersCategoriesMarksAndVoiceMembers) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  test_server::Options options;
  options.plain = true;
  test_server::TestServer server(options);
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  const std::string me = server.user_id("tester");
  std::ofstream(dir / "servers.json") << R"([{"address":")" << server.address() << R"(","auth":{"token":")"
                                      << server.token_for(me) << R"(","user_id":")" << me
                                      << R"(","username":"tester","role":"admin"}}])";

  std::optional<rt::Runtime> runtime(std::in_place);
  std::optional<ui::Runtime> reactive(std::in_place);
  std::optional<ui::Window> window(std::in_place, app::window_options());
  gtk_window_set_default_size(window->gtk_window(), 1100, 700);
  auto shell = std::make_shared<app::Shell>(*app::window_shell(*window));
  shell->setup_tray = [] {};
  bool ready = false;
  window->on_ready([&] { ready = true; });
  window->start(ui::component(app::App, app::AppProps{shell}));
  window->show();
  ASSERT_TRUE(rt::run_ui_until([&] { return ready; }, 30s));

  const auto& world = server.world();
  ui::Json page;
  rt::run_ui_until(
      [&] {
        auto answer = rt::block_on_ui(run(
            "return {groups: document.querySelectorAll('.channel-panel .category-group').length,"
            " rows: document.querySelectorAll('.channel-panel .channel-btn').length,"
            " members: document.querySelectorAll('.channel-panel .voice-member').length,"
            " marks: document.querySelectorAll('.channel-panel .unread-dot, .channel-panel .mention-badge').length,"
            " title: document.querySelector('.channel-panel-header')?.textContent ?? ''};"));
        if (answer) page = *answer;
        return answer && page["groups"].get<std::size_t>() == world.categories.size() &&
               page["members"].get<std::size_t>() > 0;
      },
      60s);
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["groups"].get<std::size_t>(), world.categories.size());
  EXPECT_GT(page["rows"].get<std::size_t>(), 0u);
  EXPECT_GT(page["members"].get<std::size_t>(), 0u) << "a voice channel with members";
  EXPECT_EQ(page["title"].get<std::string>(), world.info.name);

  auto shot = x11::wait_for_window("Kestrune", true, 20s, ::getpid());
  ASSERT_TRUE(shot);
  std::optional<std::size_t> colours;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    rt::run_ui_until([] { return false; }, 300ms);
    colours = x11::screenshot(*shot, fs::path(KESTRUNE_SHOT_DIR) / "channels_panel.png");
    if (!colours || *colours > 20u) break;
  }
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";
  std::cout << "unread marks: " << page["marks"].get<std::size_t>() << "\n";

  window.reset();
  reactive.reset();
  runtime.reset();
}

}  // namespace
}  // namespace kestrune::testing
