// The root component in the real window: with a saved server pointing at the
// seeded test server, the page shows the frame with that server's name. The
// screenshot lands in the build tree (app_root_frame.png).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/window_config.hpp"
#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/session_bus.hpp"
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

TEST(RootWebview, ASavedServerOpensIntoTheFrameWithItsName) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  test_server::Options options;
  options.plain = true;
  test_server::TestServer server(options);
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  // The desktop services meet fakes: a private bus, an update server of our own.
  SessionBus bus;
  FakeServer updates{FakeServer::Options::plain()};
  const std::string me = server.user_id("tester");
  std::ofstream(dir / "servers.json") << R"([{"address":")" << server.address() << R"(","auth":{"token":")"
                                      << server.token_for(me) << R"(","user_id":")" << me
                                      << R"(","username":"tester","role":"admin"}}])";

  std::optional<rt::Runtime> runtime(std::in_place);
  std::optional<ui::Runtime> reactive(std::in_place);
  std::optional<ui::Window> window(std::in_place, app::window_options());
  gtk_window_set_default_size(window->gtk_window(), 1100, 700);
  auto shell = std::make_shared<app::Shell>(*app::window_shell(*window));
  shell->setup_tray = [] {};  // no tray queues in a test process
  shell->updates.base_url = updates.base_url() + "/";
  shell->updates.public_key.clear();
  shell->control_port = 0;
  bool ready = false;
  window->on_ready([&] { ready = true; });
  window->start(ui::component(app::App, app::AppProps{shell}));
  window->show();
  ASSERT_TRUE(rt::run_ui_until([&] { return ready; }, 30s));

  const std::string name = server.world().info.name;
  std::string shown;
  rt::run_ui_until(
      [&] {
        auto answer = rt::block_on_ui(run("return document.querySelector('.panel-header-name')?.textContent ?? '';"));
        shown = answer ? answer->get<std::string>() : "";
        return shown == name;
      },
      60s);
  EXPECT_EQ(shown, name) << "the open server's frame, connected";
  auto page = rt::block_on_ui(run(
      "return {app: !!document.querySelector('.app[data-theme]'), rail: !!document.querySelector('.server-rail'),"
      " chat: !!document.querySelector('.chat-pane'), welcome: !!document.querySelector('.welcome')};"));
  ASSERT_TRUE(page);
  EXPECT_TRUE((*page)["app"].get<bool>());
  EXPECT_TRUE((*page)["rail"].get<bool>());
  EXPECT_TRUE((*page)["chat"].get<bool>());
  EXPECT_FALSE((*page)["welcome"].get<bool>());

  // The picture, once the page has painted.
  auto shot = x11::wait_for_window("Kestrune", true, 20s, ::getpid());
  ASSERT_TRUE(shot);
  std::optional<std::size_t> colours;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    rt::run_ui_until([] { return false; }, 300ms);
    colours = x11::screenshot(*shot, fs::path(KESTRUNE_SHOT_DIR) / "app_root_frame.png");
    if (!colours || *colours > 20u) break;
  }
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  window.reset();
  reactive.reset();
  runtime.reset();
}

}  // namespace
}  // namespace kestrune::testing
