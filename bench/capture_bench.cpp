// Screen capture figures:
// - normalize_to_rgba of a BGRx frame at 1920 x 1080 and 3840 x 2160 (goals
//   3 ms and 12 ms on one core);
// - a PipeWire buffer to the mailbox's receive at 60 frames a second: from
//   the moment the test screen hands a 1920 x 1080 frame to PipeWire until
//   the consumer holds it as RGBA (goal: median 2 ms), on a daemon of the
//   benchmark's own;
// - a 4K thumbnail from its first frame to the data URL (goal 40 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "screenshare/capture_linux.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/video_source.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
namespace platform = screenshare::capture::platform;
namespace capture = screenshare::capture;

std::vector<std::uint8_t> bgrx(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(i * 7);
  return out;
}

void BM_NormalizeBgrx(benchmark::State& state) {
  const auto width = std::uint32_t(state.range(0)), height = std::uint32_t(state.range(1));
  const auto frame = bgrx(width, height);
  for (auto _ : state) {
    auto out = platform::normalize_to_rgba(platform::video_format::BGRx, frame, width, height, 0);
    benchmark::DoNotOptimize(out);
  }
  state.counters["goal_ms"] = width > 1920 ? 12 : 3;
}
BENCHMARK(BM_NormalizeBgrx)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_ThumbnailOf4kFrame(benchmark::State& state) {
  const capture::Frame::Rgba frame{3840, 2160, bgrx(3840, 2160)};
  for (auto _ : state) {
    auto url = platform::thumbnail_data_url(frame);
    benchmark::DoNotOptimize(url);
  }
  state.counters["goal_ms"] = 40;
}
BENCHMARK(BM_ThumbnailOf4kFrame)->Unit(benchmark::kMillisecond);

// Each iteration takes 120 frames (2 s at 60 fps); the reported time is the
// median latency of those frames, set as the iteration's manual time.
void BM_BufferToReceiveAt60Fps(benchmark::State& state) {
  testing::PipeWireDaemon daemon;
  if (daemon.missing() || !daemon.ready()) {
    state.SkipWithError(daemon.missing() ? (*daemon.missing() + " is not installed").c_str() : "no daemon");
    return;
  }
  testing::TestVideoSource source({.width = 1920, .height = 1080, .fps = 60});
  auto node = source.wait_for_node();
  if (!node) {
    state.SkipWithError("the test screen did not appear");
    return;
  }
  auto [producer, consumer] = capture::frame_mailbox();
  auto [quit_tx, quit_rx] = screenshare::pipewire::quit_channel();
  std::thread thread([node = *node, p = std::move(producer), q = std::move(quit_rx)]() mutable {
    (void)platform::run_pipewire_video(node, 60, std::move(p), std::move(q));
  });
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<double> latencies;
    while (latencies.size() < 120) {
      auto frame = consumer.recv_timeout(1s);
      const auto now = std::chrono::steady_clock::now();
      if (!frame) break;
      auto counter = testing::TestVideoSource::counter_of(frame->rgba()->data, 1920);
      auto queued = counter ? source.queued_at(*counter) : std::nullopt;
      if (queued) latencies.push_back(std::chrono::duration<double>(now - *queued).count());
    }
    if (latencies.empty()) {
      state.SkipWithError("no frames");
      break;
    }
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    state.SetIterationTime(latencies[latencies.size() / 2]);
    all.insert(all.end(), latencies.begin(), latencies.end());
  }
  quit_tx.send();
  thread.join();
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    state.counters["median_ms"] = all[all.size() / 2] * 1000;
    state.counters["p95_ms"] = all[all.size() * 95 / 100] * 1000;
  }
  state.counters["goal_median_ms"] = 2;
}
BENCHMARK(BM_BufferToReceiveAt60Fps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
