// The viewer's presentation against its due times: the decode thread (with a
// scripted decoder and the recording window) fed a 60 fps stream with
// network-like jitter for 10 s; reports how late each `set_frame` came after
// the frame's due time. Goal: 95 % within 5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>

#include "screenshare/viewer_decode.hpp"
#include "screenshare/viewer_fixture.hpp"
#include "support/recording_window.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace nw = kestrune::video::native_window;
namespace viewer = kestrune::screenshare::viewer;

void BM_ViewerSetFrameAgainstDueTime(benchmark::State& state) {
  const std::shared_ptr<kestrune::screenshare::gpu::VideoComponent> component =
      std::make_shared<viewer::test::ScriptedComponent>();
  kestrune::testing::RecordingWindows windows;
  for (auto _ : state) {
    auto opened = nw::open_window("Screen Share", 1280, 720, nw::frame_source::Empty{},
                                  nw::gpu_source::Shared{nw::SharedGpu{}}, std::nullopt, std::nullopt);
    auto [units_tx, units_rx] = viewer::access_unit_queue();
    auto [keyframe_tx, keyframe_rx] = kestrune::rt::unbounded<std::monostate>();
    std::mutex mutex;
    std::vector<double> late_ms;
    viewer::DecodeInputs inputs{opened->handle, std::move(units_rx),
                                nw::SharedGpu{.queue_lock = std::make_shared<std::mutex>()},
                                std::move(keyframe_tx), nullptr};
    inputs.video = component;
    // Lateness is negative for a frame shown before its due time, and such a frame counts as
    // within 5 ms. The clock is read before the lock is taken, so waiting for the mutex does not
    // add to the figure.
    inputs.presented = [&](Clock::time_point due) {
      const double late = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
      std::lock_guard lock(mutex);
      late_ms.push_back(late);
    };
    std::thread decode(viewer::run_decode, std::move(inputs));

    // The fixed seed repeats the same delays in each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0, 8);  // ms of network delay per unit
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < 600; ++i) {
      // Each send time is worked out from `start`, so the delay of one unit does not push back the
      // later ones. Unit 60 is nominally sent at 1,000,020 µs. The jitter stays under the 16.7 ms
      // spacing, so units are sent in order.
      const auto sent = start + std::chrono::microseconds(i * 16'667);
      std::this_thread::sleep_until(sent +
                                    std::chrono::microseconds(static_cast<int>(jitter(random) * 1000)));
      // The media time advances 1,500 ticks of a 90,000 Hz clock per unit, which is 1/60 s: unit
      // 60 has 90,000 ticks, or one second. Only the first unit is a keyframe.
      units_tx.send(viewer::ReceivedAccessUnit{
          .data = std::make_shared<const std::vector<std::uint8_t>>(1, viewer::test::kPicture),
          .contiguous = true,
          .media_time = {i * 1500, 90'000},
          .forwarded_at = Clock::now(),
          .keyframe = i == 0});
    }
    // Leaves time for the last units to be presented before the sender is destroyed on the next
    // line.
    std::this_thread::sleep_for(1s);
    { auto gone = std::move(units_tx); }
    // Once the decode thread has ended, late_ms can be read without the mutex.
    decode.join();

    std::ranges::sort(late_ms);
    const auto within = std::ranges::count_if(late_ms, [](double v) { return v <= 5.0; });
    state.counters["frames"] = static_cast<double>(late_ms.size());
    state.counters["within_5ms_pct"] = late_ms.empty() ? 0 : 100.0 * within / late_ms.size();
    // With 600 frames this is index 570 of the sorted values. The index stays below the size for
    // any list that is not empty.
    state.counters["p95_late_ms"] = late_ms.empty() ? 0 : late_ms[late_ms.size() * 95 / 100];
    state.counters["max_late_ms"] = late_ms.empty() ? 0 : late_ms.back();
  }
}
// The work happens on another thread while this one mostly sleeps, so wall time is used instead of
// this thread's CPU time.
BENCHMARK(BM_ViewerSetFrameAgainstDueTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
