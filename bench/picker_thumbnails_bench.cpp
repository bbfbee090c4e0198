// The share picker with 40 window cards on the headless page, their
// snapshots arriving one by one as the listing task enters them. Per
// snapshot: the DOM edits sent (goal: at most 3) and the UI thread's CPU
// time from the snapshot's arrival to the page's last edit (goal: at most
// 1 ms). Counters: edits_max, edits_avg, cpu_ms_max, cpu_ms_avg, cpu_ms_median.
//
// The snapshot jobs run on the blocking pool as in the program; each waits
// for a permit, so one snapshot at a time is measured. Each snapshot is a
// distinct data URL of about 40 KB, the size of a 320 x 180 PNG.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "components/screenshare/picker_tasks.hpp"
#include "components/screenshare/screen_share_popover.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/share_sources.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace {

using namespace kestrune;
namespace picker = components::screenshare;
namespace capture = screenshare::capture;

constexpr int kCards = 40;

// Snapshots wait here until the benchmark lets one through.
struct Permits {
  std::mutex mutex;
  std::condition_variable changed;
  int granted = 0;
  void grant() {
    {
      std::lock_guard lock(mutex);
      ++granted;
    }
    changed.notify_all();
  }
  // Lets every snapshot through, so none is left waiting when the picker goes.
  void open_all() {
    {
      std::lock_guard lock(mutex);
      granted = 1 << 30;
    }
    changed.notify_all();
  }
  void take() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return granted > 0; });
    --granted;
  }
};

std::string data_url(std::size_t bytes, char fill) {
  return "data:image/png;base64," + base::base64::encode(std::string(bytes, fill));
}

engine_control::CaptureListers listers(const std::shared_ptr<Permits>& permits) {
  auto windows = std::make_shared<std::vector<capture::CaptureSource>>();
  for (int i = 0; i < kCards; ++i)
    windows->push_back({.label = "Window " + std::to_string(i) + " — a document with a long title",
                        .icon = data_url(1500, static_cast<char>('a' + i % 26)),
                        .pid = static_cast<std::uint32_t>(1000 + i),
                        .id = static_cast<std::uint64_t>(100 + i),
                        .kind = 1});
  engine_control::CaptureListers l;
  l.list_sources = [windows](capture::SourceKind) { return *windows; };
  l.thumbnail = [permits](std::uint64_t id, capture::SourceKind) -> std::optional<std::string> {
    permits->take();
    return data_url(30'000, static_cast<char>(id % 251));
  };
  l.list_apps = [] { return std::vector<screenshare::app_audio::AppAudioSource>{}; };
  return l;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_ThumbnailsOneByOne(benchmark::State& state) {
  double edits_max = 0, edits_sum = 0, cpu_max = 0, cpu_sum = 0;
  std::size_t measured = 0;
  std::vector<double> cpus;
  for (auto _ : state) {
    testing::TempDir dir;
    testing::ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
    rt::Runtime runtime(rt::RuntimeOptions{1, 1});
    ui::HeadlessDom dom;
    auto permits = std::make_shared<Permits>();
    auto s = state::AppState::create(false);
    const auto attached_engines = kestrune::testing::own_engines(s);
    attached_engines.engines().starters.capture = listers(permits);
    dom.mount(ui::component(picker::ScreenSharePopover,
                            picker::ScreenSharePopoverProps{"v", s, ui::Callback<>([] {})}));
    auto settled_until = [&](auto done) {
      rt::run_ui_until([&] {
        dom.settle();
        return done();
      });
      dom.settle();
    };
    settled_until([&] { return dom.find_all(ui::by_class("screenshare-thumb-card")).size() == kCards; });

    double iteration_cpu = 0;
    for (int i = 0; i < kCards; ++i) {
      const auto edits_before = dom.edit_count();
      const double cpu_before = thread_cpu_ms();
      permits->grant();
      settled_until([&] { return dom.edit_count() > edits_before; });
      const double cpu = thread_cpu_ms() - cpu_before;
      const auto edits = static_cast<double>(dom.edit_count() - edits_before);
      if (dom.find_all(ui::by_class("screenshare-thumb-loading")).size() !=
          static_cast<std::size_t>(kCards - i - 1)) {
        permits->open_all();
        std::string ops;
        for (const auto& e : dom.last_batch())
          ops += std::to_string(static_cast<int>(e.op)) + ":" + e.name + " ";
        state.SkipWithError(
            ("a snapshot did not reach its card at " + std::to_string(i) + ": " + ops).c_str());
        return;
      }
      iteration_cpu += cpu;
      edits_max = std::max(edits_max, edits);
      cpu_max = std::max(cpu_max, cpu);
      edits_sum += edits;
      cpu_sum += cpu;
      cpus.push_back(cpu);
      ++measured;
    }
    permits->open_all();
    state.SetIterationTime(iteration_cpu / 1e3);
  }
  state.counters["edits_max"] = edits_max;
  state.counters["edits_avg"] = edits_sum / static_cast<double>(measured);
  state.counters["cpu_ms_max"] = cpu_max;
  state.counters["cpu_ms_avg"] = cpu_sum / static_cast<double>(measured);
  std::ranges::sort(cpus);
  state.counters["cpu_ms_median"] = cpus.empty() ? 0.0 : cpus[cpus.size() / 2];
}
BENCHMARK(BM_ThumbnailsOneByOne)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
