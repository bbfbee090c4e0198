#pragma once
// The whole program's root component in a real window, with one saved server
// signed in to the seeded test server (plain HTTP): the fixture of the web
// view tests. Needs a display (the tests run under Xvfb).
//
//   TEST_F(SeededAppTest, ...) {
//     auto rows = page_until("return document.querySelectorAll('.channel-btn').length;",
//                            [](const ui::Json& n) { return n.get<int>() > 0; });
//     EXPECT_GT(screenshot(fs::path(KESTRUNE_SHOT_DIR) / "x.png"), 20u);
//   }

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/window_config.hpp"
#include "rt/runtime.hpp"
#include "state/handle.hpp"
#include "support/fake_server.hpp"
#include "support/page_script.hpp"
#include "support/scripted_hw_probe.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "support/x_windows.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "webview/window.hpp"

namespace kestrune::testing {

// The root component in a real window, its desktop services meeting fakes: a
// private bus, an update server of our own without a key, a Stream Deck port
// of the system's choosing, a graphics probe with a scripted report. Needs a
// display; `ready()` says the page loaded.
class AppWindow {
 public:
  explicit AppWindow(int width = 1100, int height = 700) {
    using namespace std::chrono_literals;
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) return;
    runtime_.emplace();
    reactive_.emplace();
    window_.emplace(app::window_options());
    gtk_window_set_default_size(window_->gtk_window(), width, height);
    auto shell = std::make_shared<app::Shell>(*app::window_shell(*window_));
    shell->setup_tray = [] {};  // no tray queues in a test process
    shell->updates.base_url = updates_.base_url() + "/";
    shell->updates.public_key.clear();
    shell->control_port = 0;
    shell->probe_hardware = [] { return scripted_hw_report(); };
    shell->on_state = [this](const state::AppState& made) { state_ = made; };
    window_->on_ready([this] { loaded_ = true; });
    window_->start(ui::component(app::App, app::AppProps{shell}));
    window_->show();
    rt::run_ui_until([this] { return loaded_; }, 30s);
  }
  ~AppWindow() {
    state_.reset();  // the record goes with the window, before the runtimes
    window_.reset();
    reactive_.reset();
    runtime_.reset();
  }
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  [[nodiscard]] bool ready() const { return loaded_; }
  [[nodiscard]] webview::Window& window() { return *window_; }
  // The root's state, once it has rendered.
  [[nodiscard]] const std::optional<state::AppState>& state() const { return state_; }

 private:
  SessionBus bus_;
  FakeServer updates_{FakeServer::Options::plain()};
  bool loaded_ = false;
  std::optional<rt::Runtime> runtime_;
  std::optional<ui::Runtime> reactive_;
  std::optional<webview::Window> window_;
  std::optional<state::AppState> state_;
};

// A picture of this process's window once the page has painted: the number of
// colours in it, or none when the window was not found.
inline std::optional<std::size_t> shoot_own_window(const std::filesystem::path& file) {
  using namespace std::chrono_literals;
  auto shot = x11::wait_for_window("Kestrune", true, 20s, ::getpid());
  if (!shot) return std::nullopt;
  std::optional<std::size_t> colours;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    rt::run_ui_until([] { return false; }, 300ms);
    colours = x11::screenshot(*shot, file);
    if (!colours || *colours > 20u) break;
  }
  return colours;
}

class SeededAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    options_.plain = true;
    options_.port = port_;
    server_.emplace(options_);
    options_.port = server_->port();
    const std::string me = server_->user_id("tester");
    std::ofstream(dir_ / "servers.json")
        << R"([{"address":")" << server_->address() << R"(","auth":{"token":")" << server_->token_for(me)
        << R"(","user_id":")" << me << R"(","username":"tester","role":"admin"}}])";
    app_.emplace();
    ASSERT_TRUE(app_->ready());
  }
  void TearDown() override { app_.reset(); }

  // The value of a page script (its body returns it), or none when it failed.
  static std::optional<ui::Json> page(std::string script) {
    auto answer = rt::block_on_ui(page_result(std::move(script)));
    if (!answer) return std::nullopt;
    return *answer;
  }
  // Runs the page script until `done` accepts its value (the limit only stops a
  // broken test); gives the last value.
  static std::optional<ui::Json> page_until(const std::string& script,
                                            const std::function<bool(const ui::Json&)>& done,
                                            std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::optional<ui::Json> last;
    rt::run_ui_until(
        [&] {
          last = page(script);
          return last && done(*last);
        },
        limit);
    return last;
  }
  // A picture of the window once the page has painted: the number of colours
  // in it, or none when the window was not found.
  static std::optional<std::size_t> screenshot(const std::filesystem::path& file) {
    return shoot_own_window(file);
  }

  [[nodiscard]] const test_server::TestServer& server() const { return *server_; }
  [[nodiscard]] test_server::TestServer& server() { return *server_; }
  [[nodiscard]] webview::Window& window() { return app_->window(); }
  [[nodiscard]] state::AppState app_state() const { return *app_->state(); }
  // The seeded server goes away, so its port refuses connections, and comes
  // back on the same port with the same seed (and so the same sign-in). A
  // fixture that does so sets port_ in its constructor to a port below the
  // ephemeral range: on one the client's own connection attempts to the
  // closed port may take it (a socket connected to itself).
  void stop_server() { server_.reset(); }
  void start_server_again() { server_.emplace(options_); }
  std::uint16_t port_ = 0;

 private:
  test_server::Options options_;
  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  std::optional<test_server::TestServer> server_;
  std::optional<AppWindow> app_;
};

}  // namespace kestrune::testing
