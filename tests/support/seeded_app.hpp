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
#include "app/program.hpp"
#include "app/window_config.hpp"
#include "app/window_surface.hpp"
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

// The program's owner in a real window, its desktop services meeting fakes:
// a private bus, an update server of our own without a key, a Stream Deck
// port of the system's choosing, a graphics probe with a scripted report.
// Needs a display; `ready()` says the page loaded. `fakes` replaces more of
// what comes from outside before the program is built.
class AppWindow {
 public:
  explicit AppWindow(int width = 1100, int height = 700,
                     const std::function<void(app::Outside&)>& fakes = {}) {
    using namespace std::chrono_literals;
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) return;
    app::Outside outside;
    outside.surface = [this, width, height] {
      return app::make_window_surface({.default_size = std::pair(width, height),
                                       .on_ready = [this] { loaded_ = true; },
                                       .adjust_shell =
                                           [](app::Shell& shell) {
                                             shell.setup_tray = [](std::function<void()>) {
                                             };  // no tray queues in a test process
                                           }});
    };
    outside.updates.base_url = updates_.base_url() + "/";
    outside.updates.public_key.clear();
    outside.control_port = 0;
    outside.probe_hardware = [] { return scripted_hw_report(); };
    outside.starters =
        engine_control::Starters{};  // the voice engine, and no viewer engine: viewers end at once
    if (fakes) fakes(outside);
    program_.emplace(std::move(outside));
    rt::run_ui_until([this] { return loaded_; }, 30s);
  }
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  [[nodiscard]] bool ready() const { return loaded_; }
  [[nodiscard]] webview::Window& window() { return app::window_of(program_->surface()); }
  // The program's state.
  [[nodiscard]] std::optional<state::AppState> state() const {
    return program_ ? std::optional(program_->state()) : std::nullopt;
  }

 private:
  SessionBus bus_;
  FakeServer updates_{FakeServer::Options::plain()};
  bool loaded_ = false;
  std::optional<app::Program> program_;
};

// Saves the configuration folder `dir` as signed in to `server` as its admin
// "tester", with `channel` the one open last (none: the program's choice).
inline void save_signed_in(const std::filesystem::path& dir, const test_server::TestServer& server,
                           const std::string& channel = {}) {
  const std::string me = server.user_id("tester");
  std::ofstream(dir / "servers.json")
      << R"([{"address":")" << server.address() << R"(","auth":{"token":")" << server.token_for(me)
      << R"(","user_id":")" << me << R"(","username":"tester","role":"admin"})"
      << (channel.empty() ? "" : R"(,"last_channel":")" + channel + '"') << "}]";
}

using x11::shoot_own_window;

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
    save_signed_in(dir_.path(), *server_);
    app_.emplace(1100, 700, outside_fakes_);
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
  // Set by a fixture's constructor: its fakes of what the program takes from outside.
  std::function<void(app::Outside&)> outside_fakes_;

 private:
  test_server::Options options_;
  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  std::optional<test_server::TestServer> server_;
  std::optional<AppWindow> app_;
};

}  // namespace kestrune::testing
