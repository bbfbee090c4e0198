// The native video windows on Xvfb with lavapipe (run under xvfb-run):
// - set_frame of a 1280x720 NV12 frame until the window has presented it
//   (the manager's present observer, after vkQueuePresentKHR returns);
//   goal: median at most 17 ms;
// - how often the manager thread wakes: goal 0 per second with no window,
//   10 per second with one idle window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/native_windows.hpp"
#include "support/video_textures.hpp"
#include "video/native_window.hpp"
#include "video/window_manager.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace nw = kestrune::video::native_window;
using kestrune::testing::VideoGpu;
using kestrune::testing::WindowManagerScope;

// The latest presentation, as the manager reports it.
struct Presented {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t count = 0;
  Clock::time_point last;
  void note(Clock::time_point at) {
    {
      std::lock_guard lock(mutex);
      ++count;
      last = at;
    }
    changed.notify_all();
  }
  // Waits for a presentation after `count` was `seen`.
  std::optional<Clock::time_point> after(std::uint64_t seen) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 2s, [&] { return count > seen; })) return std::nullopt;
    return last;
  }
};

std::unique_ptr<VideoGpu> lavapipe(benchmark::State& state) {
  if (auto why = kestrune::testing::native_windows_missing()) {
    state.SkipWithError(why->c_str());
    return nullptr;
  }
  auto gpu = VideoGpu::create();
  if (!gpu) state.SkipWithError(gpu.error().message().c_str());
  return gpu ? std::move(*gpu) : nullptr;
}

void BM_SetFrameToPresentation(benchmark::State& state) {
  auto gpu = lavapipe(state);
  if (!gpu) return;
  WindowManagerScope manager;
  auto a = gpu->nv12_flat(1280, 720, 180, 90, 200);
  auto b = gpu->nv12_flat(1280, 720, 60, 160, 100);
  if (!a || !b) return state.SkipWithError("no NV12 textures");
  auto opened = manager.windows().open("bench", 1280, 720, nw::frame_source::Empty{},
                                       nw::gpu_source::Shared{gpu->shared()}, std::nullopt, std::nullopt);
  if (!opened) return state.SkipWithError(opened.error().message().c_str());
  manager.track(opened->handle);
  Presented presented;
  nw::set_present_observer(opened->handle.proxy,
                           [&](std::uint64_t, Clock::time_point at) { presented.note(at); });
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(presented.mutex);
    seen = presented.count;
  }
  (void)presented.after(seen);  // the first draw

  std::vector<double> ms;
  bool flip = false;
  for (auto _ : state) {
    // Just after a draw: the next periodic one is 100 ms away, so the
    // draw that follows is the one this frame asked for.
    std::this_thread::sleep_for(20ms);
    {
      std::lock_guard lock(presented.mutex);
      seen = presented.count;
    }
    const auto start = Clock::now();
    opened->handle.set_frame(nw::frame_source::Nv12{(flip = !flip) ? *a : *b});
    auto at = presented.after(seen);
    if (!at) return state.SkipWithError("the frame was never presented");
    ms.push_back(std::chrono::duration<double, std::milli>(*at - start).count());
    state.SetIterationTime(std::chrono::duration<double>(*at - start).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  nw::set_present_observer(opened->handle.proxy, nullptr);
}
BENCHMARK(BM_SetFrameToPresentation)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ManagerWakeups(benchmark::State& state) {
  auto gpu = lavapipe(state);
  if (!gpu) return;
  const bool with_window = state.range(0) != 0;
  WindowManagerScope manager;
  // The manager starts with a first window; without one, it is closed again.
  auto opened = manager.windows().open("idle", 640, 360, nw::frame_source::Empty{},
                                       nw::gpu_source::Shared{gpu->shared()}, std::nullopt, std::nullopt);
  if (!opened) return state.SkipWithError(opened.error().message().c_str());
  manager.track(opened->handle);
  if (!with_window) opened->handle.close();
  std::this_thread::sleep_for(500ms);
  double per_second = 0;
  for (auto _ : state) {
    const auto before = nw::manager_wakeups();
    const auto start = Clock::now();
    std::this_thread::sleep_for(3s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    per_second = static_cast<double>(nw::manager_wakeups() - before) / seconds;
  }
  state.counters["wakeups_per_s"] = per_second;
}
BENCHMARK(BM_ManagerWakeups)->ArgName("window")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
