#pragma once
// The program's owner and its root component on a headless page, in a fresh
// configuration directory, with a hand-driven clock and a shell that records
// what the program asks of the window. The desktop services it starts meet
// fakes only: a private session bus, an update server of the test's own (no
// key: nothing is installed), the control API on a free port and a graphics
// probe with a scripted report (the machine's Vulkan drivers are never
// loaded). The process-wide slots are emptied first, so each test's program
// is the first of its process.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/program.hpp"
#include "app/servers_file.hpp"
#include "desktop/hotkeys.hpp"
#include "desktop/notify.hpp"
#include "desktop/tray.hpp"
#include "desktop/updater.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "settings/prefs_file.hpp"
#include "state/app_state.hpp"
#include "support/fake_server.hpp"
#include "support/scripted_hw_probe.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace kestrune::testing {

inline void empty_root_slots() {
  auto clear = [](auto& slot) {
    std::lock_guard lock(slot.mutex);
    slot.sender.reset();
  };
  clear(desktop::hotkeys::EVENTS);
  clear(desktop::updater::CHECK_NOW);
  clear(desktop::tray::TRAY_BADGE_TX);
  desktop::hotkeys::GATE.clear();
}

// A headless page as the program's surface. It draws on a page the test
// made (and may have used before), or on one of its own; either way the
// program's tree leaves the page with it, before the runtime goes.
class HeadlessSurface final : public app::Surface {
 public:
  HeadlessSurface(std::shared_ptr<const app::Shell> shell, ui::HeadlessDom* page = nullptr)
      : own_(page ? nullptr : std::make_unique<ui::HeadlessDom>()),
        page_(page ? page : own_.get()),
        shell_(std::move(shell)) {}
  ~HeadlessSurface() override { page_->renderer().unmount(); }

  [[nodiscard]] std::shared_ptr<const app::Shell> shell() const override { return shell_; }
  void show(ui::Element root) override { page_->mount(std::move(root)); }
  void write_files() override { ++files_written; }

  [[nodiscard]] ui::HeadlessDom& page() { return *page_; }
  int files_written = 0;

 private:
  std::unique_ptr<ui::HeadlessDom> own_;
  ui::HeadlessDom* page_;
  std::shared_ptr<const app::Shell> shell_;
};

inline std::string auth_json(const std::string& user, const std::string& token = "tok") {
  return R"({"token":")" + token + R"(","user_id":")" + user + R"(","username":"name-)" + user +
         R"(","role":"member"})";
}

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    empty_root_slots();
    shell_->present = [this] { ++presents; };
    shell_->set_zoom = [this](double z) { zooms.push_back(z); };
    shell_->on_focus_changed = [this](std::function<void(bool)> fn) { focus = std::move(fn); };
    shell_->has_dock_parent = [] { return false; };
    outside_.runtime = std::nullopt;  // the fixture's, which the page uses before the program exists
    outside_.surface = [this] { return std::make_unique<HeadlessSurface>(shell_, &dom_); };
    outside_.idle = [this]() -> rt::Task<std::optional<std::uint64_t>> { co_return idle_ms; };
    outside_.updates.base_url = updates_.base_url() + "/";
    outside_.updates.public_key.clear();
    outside_.control_port = 0;
    outside_.probe_hardware = [] { return scripted_hw_report(); };
    outside_.starters = engine_control::Starters{};  // the voice engine, and no viewer engine
  }

  // The preferences' writer is process-wide: what this test saved lands in
  // its own folder while it still exists, not after. The program writes the
  // server list as it stops.
  ~AppTest() override {
    program_.reset();
    settings::flush_prefs();
  }

  void write_config(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  void mount() { program_.emplace(std::move(outside_)); }
  [[nodiscard]] const state::AppState& s() const { return program_->state(); }
  void settle() { dom_.settle(); }
  [[nodiscard]] bool shows(const std::string& cls) const { return dom_.find(ui::by_class(cls)).has_value(); }
  void set_status(const std::string& address, state::ConnStatus status) {
    s()->server.conn_statuses.update([&](auto& m) { m[address] = status; });
    settle();
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  SessionBus bus_;
  FakeServer updates_{FakeServer::Options::plain()};
  rt::Runtime runtime_{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom_;
  std::shared_ptr<rt::FakeClock> clock_ = std::make_shared<rt::FakeClock>(dom_.settler());
  rt::ClockOverride use_clock_{clock_};
  std::shared_ptr<app::Shell> shell_ = std::make_shared<app::Shell>();
  app::Outside outside_;
  std::optional<app::Program> program_;
  int presents = 0;
  std::vector<double> zooms;
  std::function<void(bool)> focus;
  std::optional<std::uint64_t> idle_ms;
};

}  // namespace kestrune::testing
