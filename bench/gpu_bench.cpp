// The share sender's GPU stages per 1920 x 1080 frame, on Mesa's software
// Vulkan (so on this machine's CPU): the upload of a captured RGBA frame,
// the letterboxing scale into the 1280 x 720 output, and the NV12
// conversion of the output, each submitted and waited for (goal: 5 ms each).

#include <benchmark/benchmark.h>

#include "screenshare/gpu.hpp"
#include "support/test_video_codec.hpp"

namespace kestrune {
namespace {

namespace gpu = screenshare::gpu;

// One set of GPU objects shared by the four benchmarks, so a result left in `capture` or `output`
// by one is the input of another. Members are destroyed in reverse order, which makes `device` the
// last to go.
struct Stages {
  gpu::EncodeDevice device;
  std::shared_ptr<gpu::GpuTexture> capture;
  std::shared_ptr<gpu::GpuTexture> output;
  gpu::Nv12Texture nv12;
  std::optional<gpu::RgbaScaler> scaler;
  std::optional<gpu::RgbaScaler::BindGroup> group;
  std::optional<gpu::RgbaToNv12> converter;
  std::vector<std::uint8_t> frame;

  // Built on the first call and kept until exit. Callers fetch it ahead of their timing loop, so
  // device and texture creation is not measured.
  static Stages& get() {
    static Stages s = [] {
      // Must precede the device setup. Being a static completed before `s`, it is also destroyed
      // after it, so the scope outlasts the device.
      static testing::LavapipeScope lavapipe;
      Stages st;
      st.device = *gpu::init_encode_device(testing::test_video_codec(), std::nullopt);
      st.capture = *gpu::create_rgba_texture(st.device.device, 1920, 1080, "bench capture");
      st.output = *gpu::create_rgba_texture(st.device.device, 1280, 720, "bench output");
      st.nv12 = *gpu::create_nv12_texture(st.device.device, 1280, 720, "bench nv12");
      st.scaler.emplace(*gpu::RgbaScaler::create(st.device.device));
      // Ties the scaler's input to `capture`, which is why the scale benchmark passes this group
      // and no source texture.
      st.group.emplace(*st.scaler->bind_texture(st.capture));
      st.converter.emplace(*gpu::RgbaToNv12::create(st.device.device));
      st.frame.resize(1920 * 1080 * 4);
      // The cast keeps the low 8 bits: byte 20 is 260, stored as 4. The pattern repeats every 256
      // bytes.
      for (std::size_t i = 0; i < st.frame.size(); ++i) st.frame[i] = std::uint8_t(i * 13);
      return st;
    }();
    return s;
  }
};

void BM_UploadRgba1080p(benchmark::State& state) {
  auto& s = Stages::get();
  gpu::Uploader uploader(s.device.device);
  for (auto _ : state) {
    if (!uploader.upload_rgba(*s.capture, s.frame)) state.SkipWithError("upload failed");
  }
  state.counters["goal_ms"] = 5;
}

void BM_Scale1080pTo720p(benchmark::State& state) {
  auto& s = Stages::get();
  for (auto _ : state) {
    // Both sizes are 16:9 (a factor of 1.5), so the picture fills the output without bars.
    auto done = s.scaler->draw_scaled(*s.group, 1920, 1080, s.output);
    if (!done || !done->wait()) state.SkipWithError("scale failed");
  }
  state.counters["goal_ms"] = 5;
}

void BM_ConvertNv12_720p(benchmark::State& state) {
  auto& s = Stages::get();
  for (auto _ : state) {
    auto done = s.converter->convert(s.output, s.nv12);
    // Waiting inside the loop makes the time cover the finished conversion, not just its
    // submission.
    if (!done || !done->wait()) state.SkipWithError("conversion failed");
  }
  state.counters["goal_ms"] = 5;
}

void BM_ConvertNv12_1080p(benchmark::State& state) {
  auto& s = Stages::get();
  // Separate target because `s.nv12` is 1280 x 720. Static, as the library may call this function
  // several times while it settles the iteration count.
  static auto nv12 = *gpu::create_nv12_texture(s.device.device, 1920, 1080, "bench nv12 1080p");
  for (auto _ : state) {
    auto done = s.converter->convert(s.capture, nv12);
    if (!done || !done->wait()) state.SkipWithError("conversion failed");
  }
  state.counters["goal_ms"] = 5;
}

// Wall time, since the software Vulkan driver works on threads of its own that the calling
// thread's CPU time would miss.
BENCHMARK(BM_UploadRgba1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scale1080pTo720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertNv12_720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertNv12_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
