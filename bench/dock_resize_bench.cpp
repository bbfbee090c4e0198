// The viewer dock with four docked stream windows on the headless DOM: a
// resize of the main window, from its event to the last Place posted to the
// window manager (the region measured again, the placement step run, the
// four windows moved). Goal: <= 16 ms, one frame. The page's measurement is
// answered at once here, so the figure is the C++ side of the round trip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "components/common/window_controls.hpp"
#include "components/screenshare/viewer_dock.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/seeded_sessions.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "ui/html.hpp"

namespace ui = kestrune::ui;
namespace rt = kestrune::rt;
namespace state = kestrune::state;
namespace nw = kestrune::video::native_window;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kViewers = 4;

// Notes when the last of a run's Place messages arrives.
struct TimingProxy : nw::EventProxy {
  bool send(nw::UserEvent event) override {
    if (std::holds_alternative<nw::user_event::Place>(event) && ++places == kViewers)
      last_place = Clock::now();
    return true;
  }
  int places = 0;
  Clock::time_point last_place;
};

void ResizeWithFourViewers(benchmark::State& bench) {
  kestrune::testing::TempDir dir;
  kestrune::testing::ScopedEnv config{"KESTRUNE_CONFIG_DIR", dir.path().string()};
  rt::Runtime runtime{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom;
  state::AppState s = state::AppState::create(true);
  const kestrune::engine_control::EnginesAttached attached_engines = kestrune::testing::own_engines(s);

  ui::WindowEventHandler handler;
  kestrune::components::common::WindowControls controls;
  controls.docking_parent = [] { return std::optional<std::uint64_t>(77); };
  controls.metrics = [] { return ui::WindowMetrics{1600, 900, 1}; };
  controls.add_event_handler = [&handler](ui::WindowEventHandler fn) {
    handler = std::move(fn);
    return std::uint64_t{1};
  };
  controls.remove_event_handler = [&handler](std::uint64_t) { handler = nullptr; };
  controls.window_id = 5;
  controls.identity = &controls;
  dom.renderer().provide_root_context(controls);
  dom.mount(ui::component(kestrune::components::screenshare::ViewerDock, s));
  dom.settle();

  auto proxy = std::make_shared<TimingProxy>();
  for (int i = 0; i < kViewers; ++i) {
    (void)kestrune::testing::seed_viewer(
        s, "producer-" + std::to_string(i),
        {.window = nw::WindowHandle{proxy, static_cast<std::uint64_t>(i + 1), nullptr},
         .overlay = std::make_shared<kestrune::video::overlay::SharedOverlay>()});
  }
  const ui::NodeId region = dom.get(ui::by_class("chat-users-region"));
  dom.set_metrics(region, ui::ElementMetrics{.x = 300, .y = 40, .width = 1300, .height = 860});
  handler(ui::WindowEvent{5, ui::WindowEvent::Kind::resized, {1600, 900, 1}});
  dom.settle();  // first placements: every window re-created, then moved

  double total_ms = 0, worst_ms = 0;
  std::int64_t n = 0;
  for (auto _ : bench) {
    const std::uint32_t width = 1400 + static_cast<std::uint32_t>(n % 200);
    dom.set_metrics(region, ui::ElementMetrics{.x = 300, .y = 40, .width = width - 300.0, .height = 860});
    proxy->places = 0;
    const auto t0 = Clock::now();
    handler(ui::WindowEvent{5, ui::WindowEvent::Kind::resized, {width, 900, 1}});
    dom.settle();
    if (proxy->places < kViewers) {
      bench.SkipWithError("the windows were not placed again");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(proxy->last_place - t0).count();
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    ++n;
  }
  bench.counters["event_to_last_place_ms"] = total_ms / static_cast<double>(n);
  bench.counters["worst_ms"] = worst_ms;
  // The dock lets go of its handler as it unmounts, while the handler's slot still exists.
  dom.renderer().unmount();
}

BENCHMARK(ResizeWithFourViewers)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
