#pragma once
// One screen component on a headless page: an AppState in a fresh
// configuration directory, a hand-driven clock, and window controls that
// record what the page asked of the window.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/common/window_controls.hpp"
#include "engine_control/engines.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace kestrune::testing {

// What the window was asked for, in order ("move", "minimise", "maximise",
// "close", "resize:<edge number>").
struct RecordingWindow {
  std::vector<std::string> asked;
  bool maximised = false;
  bool fullscreen = false;
  std::function<void()> resized;  // the handler the page registered
  // What the viewer dock reads: the docking parent, the size and scale, and
  // the native-event handlers it registered (by registration id).
  std::optional<std::uint64_t> parent;
  ui::WindowMetrics metrics{1280, 800, 1};
  std::uint64_t id = 7;
  std::vector<std::pair<std::uint64_t, ui::WindowEventHandler>> handlers;
  std::uint64_t next_handler = 1;

  // As the shell does on a change of size or scale.
  void resize(ui::WindowMetrics now, std::optional<std::uint64_t> window = std::nullopt) {
    metrics = now;
    auto copy = handlers;
    for (auto& [registration, handler] : copy)
      handler(ui::WindowEvent{window.value_or(id), ui::WindowEvent::Kind::resized, now});
  }

  [[nodiscard]] components::common::WindowControls controls() {
    components::common::WindowControls c;
    c.begin_move = [this] { asked.emplace_back("move"); };
    c.minimise = [this] { asked.emplace_back("minimise"); };
    c.toggle_maximised = [this] { asked.emplace_back("maximise"); };
    c.close = [this] { asked.emplace_back("close"); };
    c.begin_resize = [this](components::common::Edge e) {
      asked.push_back("resize:" + std::to_string(static_cast<int>(e)));
    };
    c.is_maximised = [this] { return maximised; };
    c.is_fullscreen = [this] { return fullscreen; };
    c.on_resized = [this](std::function<void()> fn) { resized = std::move(fn); };
    c.docking_parent = [this] { return parent; };
    c.metrics = [this] { return metrics; };
    c.add_event_handler = [this](ui::WindowEventHandler fn) {
      handlers.emplace_back(next_handler, std::move(fn));
      return next_handler++;
    };
    c.remove_event_handler = [this](std::uint64_t registration) {
      std::erase_if(handlers, [registration](const auto& h) { return h.first == registration; });
    };
    c.window_id = id;
    c.identity = this;
    return c;
  }
};

// Runs the UI loop, settling the page each turn, until `done` holds (the limit
// only stops a broken test); settles once more after.
inline bool settle_until(ui::HeadlessDom& dom, const std::function<bool()>& done,
                         std::chrono::seconds limit = std::chrono::seconds(30)) {
  const bool ok = rt::run_ui_until(
      [&] {
        dom.settle();
        return done();
      },
      limit);
  dom.settle();
  return ok;
}

class ScreenTest : public ::testing::Test {
 protected:
  // The page's tree goes first, while the state still has its engines: what
  // unmounts may still reach them, as it does in the program.
  ~ScreenTest() override { dom_.renderer().unmount(); }
  // Another state of the test (a second device, a restart) with engines of
  // its own, kept until this page's tree has gone.
  void attach_engines(const state::AppState& other) {
    other_engines_.push_back(std::make_unique<engine_control::EnginesAttached>(
        other, std::make_shared<engine_control::Engines>()));
  }
  // The state's engines, as the program's owner hands them to what it makes.
  [[nodiscard]] engine_control::Engines& engines() { return engines_.engines(); }
  void mount(ui::Element root) {
    dom_.renderer().provide_root_context(window_.controls());
    dom_.mount(std::move(root));
  }
  void settle() { dom_.settle(); }
  bool until(const std::function<bool()>& done) { return settle_until(dom_, done); }
  [[nodiscard]] bool shows(const std::string& cls) const { return dom_.find(ui::by_class(cls)).has_value(); }
  [[nodiscard]] std::string cls_of(ui::NodeId node) const { return dom_.attr(node, "class").value_or(""); }
  void press(ui::NodeId node, int button = 0, double x = 0, double y = 0) {
    ui::EventData d;
    d.button = button;
    d.client_x = x;
    d.client_y = y;
    dom_.fire(node, ui::EventKind::mousedown, d);
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_{rt::RuntimeOptions{1, 1}};
  // Before the page: what unmounts with it may still call the window.
  RecordingWindow window_;
  ui::HeadlessDom dom_;
  std::shared_ptr<rt::FakeClock> clock_ = std::make_shared<rt::FakeClock>(dom_.settler());
  rt::ClockOverride use_clock_{clock_};
  state::AppState s = state::AppState::create(false);
  // The state's own engines, attached as the program's owner attaches them.
  engine_control::EnginesAttached engines_{s, std::make_shared<engine_control::Engines>()};
  std::vector<std::unique_ptr<engine_control::EnginesAttached>> other_engines_;
};

}  // namespace kestrune::testing
