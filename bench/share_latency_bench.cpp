// Capture to viewer over the loopback forwarding unit: the test screen at
// 1280 x 720 and 30 fps, captured through the test portal, encoded at
// 2,500 kbps by the share's encode thread with the stand-in codec on Mesa's
// software Vulkan, paced out by the send session, forwarded by the fake SFU,
// received, decoded and handed to the recording window by a viewer. Each
// picture's latency runs from the moment the screen handed its frame to
// PipeWire to the viewer's `set_frame`; each frame counts once, at its first
// showing, after 5 s (and, to show the playout clock settled, 10 s) of
// warm-up. Goal: median <= 100 ms, p99 <= 150 ms after 5 s. Each stage's
// median and p99 are reported too.
//
// Pictures are matched by a tag: the encode side reads the screen's frame
// counter off the captured pixels and puts it in a user-data SEI before the
// first slice, and the viewer's decoder reads it back.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "rt/runtime.hpp"
#include "screenshare/gpu.hpp"
#include "screenshare/send_encode.hpp"
#include "screenshare/send_encode_gpu.hpp"
#include "screenshare/send_session.hpp"
#include "screenshare/viewer.hpp"
#include "support/fake_sfu.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/recording_window.hpp"
#include "support/screencast_portal.hpp"
#include "support/session_bus.hpp"
#include "support/sfu_link.hpp"
#include "support/temp_dir.hpp"
#include "support/test_video_codec.hpp"
#include "support/video_source.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace nw = video::native_window;
namespace gpu = screenshare::gpu;
namespace send = screenshare::send;
namespace viewer = screenshare::viewer;

constexpr std::uint32_t kWidth = 1280, kHeight = 720, kFps = 30, kKbps = 2500;
constexpr auto kMeasured = 20s;

// The latency in total, then by stage, as measured for each frame.
constexpr std::size_t kStages = 6;
constexpr std::array<std::string_view, kStages> kStageNames = {
    "total",   "to_encoder",  // capture, PipeWire, the encode thread's cadence
    "encode",                 // scale, NV12, read-back and x264 on lavapipe
    "transit",                // pacing, the fake SFU, the receive loop, the unit queue
    "decode",                 // libavcodec and the NV12 upload
    "playout"};               // the playout clock's wait until set_frame

// A user_data_unregistered SEI (payload type 5, 20 bytes: this id and the
// counter in four 7-bit groups with the top bit set, so no byte is zero and
// no start code can be imitated).
constexpr std::array<std::uint8_t, 16> kTagId = {'k', 'e', 's', 't', 'r', 'u', 'n', 'e',
                                                 '-', 'l', 'a', 't', 'e', 'n', 'c', 'y'};

std::vector<std::uint8_t> tag_sei(std::uint32_t counter) {
  std::vector<std::uint8_t> sei = {0, 0, 0, 1, 0x06, 0x05, 20};
  sei.insert(sei.end(), kTagId.begin(), kTagId.end());
  for (int shift : {21, 14, 7, 0}) sei.push_back(std::uint8_t(0x80 | ((counter >> shift) & 0x7F)));
  sei.push_back(0x80);  // rbsp trailing bits
  return sei;
}

// Inserts the tag before the unit's first slice (an SEI must precede it).
void insert_tag(std::vector<std::uint8_t>& unit, std::uint32_t counter) {
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
    const auto type = unit[i + 3] & 0x1F;
    if (type != 1 && type != 5) continue;
    const std::size_t at = i > 0 && unit[i - 1] == 0 ? i - 1 : i;
    const auto sei = tag_sei(counter);
    unit.insert(unit.begin() + std::ptrdiff_t(at), sei.begin(), sei.end());
    return;
  }
}

std::optional<std::uint32_t> read_tag(std::span<const std::uint8_t> unit) {
  const auto prefix = tag_sei(0);
  const std::span<const std::uint8_t> head(prefix.data() + 4, 3 + kTagId.size());
  for (std::size_t i = 0; i + head.size() + 4 <= unit.size(); ++i) {
    if (!std::equal(head.begin(), head.end(), unit.begin() + std::ptrdiff_t(i))) continue;
    std::uint32_t counter = 0;
    for (std::size_t k = 0; k < 4; ++k) counter = counter << 7 | (unit[i + head.size() + k] & 0x7F);
    return counter;
  }
  return std::nullopt;
}

// When a frame passed each stage, by its counter: reached the encoder
// (capture and cadence), left it (scale, NV12, read-back, x264), reached the
// viewer's decoder (pacing, SFU, receive loop), left it (decode, upload).
struct Stamps {
  std::optional<Clock::time_point> loaded, encoded, decoding, decoded;
};

// What the two ends saw: the tag of each picture the viewer's decoder
// released, by its luma texture, and each frame's stage times.
struct Tags {
  std::mutex mutex;
  std::map<const nw::GpuTexture*, std::uint32_t> by_picture;
  std::map<std::uint32_t, Stamps> stamps;

  // The first time the frame `counter` passed a stage.
  void stamp(std::uint32_t counter, std::optional<Clock::time_point> Stamps::*stage) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    auto& at = stamps[counter].*stage;
    if (!at) at = now;
  }
};

// The encode thread's GPU half with the tag added to each access unit.
class TaggingGpu final : public send::EncodeGpu {
 public:
  TaggingGpu(std::unique_ptr<send::EncodeGpu> inner, std::shared_ptr<Tags> tags)
      : inner_(std::move(inner)), tags_(std::move(tags)) {}
  const std::string& adapter_name() const override { return inner_->adapter_name(); }
  Result<void> load(screenshare::capture::Frame& frame) override {
    if (const auto* rgba = frame.rgba())
      counter_ = testing::TestVideoSource::counter_of(rgba->data, rgba->width).value_or(counter_);
    tags_->stamp(counter_, &Stamps::loaded);
    return inner_->load(frame);
  }
  Result<void> scale_and_convert(send::StageTimes& times) override {
    return inner_->scale_and_convert(times);
  }
  Result<std::vector<std::uint8_t>> encode(bool force_idr) override {
    auto unit = KESTRUNE_TRY(inner_->encode(force_idr));
    insert_tag(unit, counter_);
    tags_->stamp(counter_, &Stamps::encoded);
    return unit;
  }
  bool preview_hidden() const override { return inner_->preview_hidden(); }
  Result<void> draw_preview() override { return inner_->draw_preview(); }
  void show_preview(bool visible) override { inner_->show_preview(visible); }
  Result<std::vector<std::uint8_t>> read_preview() override { return inner_->read_preview(); }

 private:
  std::unique_ptr<send::EncodeGpu> inner_;
  std::shared_ptr<Tags> tags_;
  std::uint32_t counter_ = 0;
};

class TagReadingDecoder final : public gpu::DecoderSession {
 public:
  TagReadingDecoder(std::unique_ptr<gpu::DecoderSession> inner, std::shared_ptr<Tags> tags)
      : inner_(std::move(inner)), tags_(std::move(tags)) {}
  Result<std::vector<gpu::DecodedFrame>> decode(std::span<const std::uint8_t> unit) override {
    const auto tag = read_tag(unit);
    if (tag) tags_->stamp(*tag, &Stamps::decoding);
    auto pictures = KESTRUNE_TRY(inner_->decode(unit));
    if (tag) tags_->stamp(*tag, &Stamps::decoded);
    // The stand-in decodes with low delay and no reordering: a unit's picture comes out with it.
    if (tag && pictures.size() == 1) {
      std::lock_guard lock(tags_->mutex);
      tags_->by_picture[pictures.front().texture.luma.get()] = *tag;
    }
    return pictures;
  }

 private:
  std::unique_ptr<gpu::DecoderSession> inner_;
  std::shared_ptr<Tags> tags_;
};

// The stand-in codec with the viewer's decoder reading the tags.
class TagReadingCodec final : public gpu::VideoComponent {
 public:
  explicit TagReadingCodec(std::shared_ptr<Tags> tags) : tags_(std::move(tags)) {}
  Result<std::shared_ptr<gpu::GpuInstance>> create_instance() override { return inner_->create_instance(); }
  Result<std::vector<VkPhysicalDevice>> adapters(const gpu::GpuInstance& instance) override {
    return inner_->adapters(instance);
  }
  Result<gpu::AdapterInfo> describe(const gpu::GpuInstance& instance, VkPhysicalDevice adapter) override {
    return inner_->describe(instance, adapter);
  }
  Result<std::shared_ptr<gpu::GpuDevice>> create_device(std::shared_ptr<gpu::GpuInstance> instance,
                                                        const gpu::AdapterInfo& adapter,
                                                        std::optional<VkSurfaceKHR> surface) override {
    return inner_->create_device(std::move(instance), adapter, surface);
  }
  Result<std::unique_ptr<gpu::EncoderSession>> create_encoder(std::shared_ptr<gpu::GpuDevice> device,
                                                              const gpu::EncoderParams& params) override {
    return inner_->create_encoder(std::move(device), params);
  }
  Result<std::unique_ptr<gpu::DecoderSession>> create_decoder(
      std::shared_ptr<gpu::GpuDevice> device) override {
    return std::unique_ptr<gpu::DecoderSession>(
        new TagReadingDecoder(KESTRUNE_TRY(inner_->create_decoder(std::move(device))), tags_));
  }

 private:
  std::shared_ptr<gpu::VideoComponent> inner_ = testing::test_video_codec();
  std::shared_ptr<Tags> tags_;
};

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
}

// The argument is the warm-up in seconds: the playout clock starts with a
// 200 ms jitter allowance and may shrink its schedule by only 3 % of each
// frame step, so the first seconds after the start still carry it.
void BM_CaptureToViewer720p30(benchmark::State& state) {
  const auto warm_up = std::chrono::seconds(state.range(0));
  testing::PipeWireDaemon daemon;
  if (daemon.missing()) return state.SkipWithError((*daemon.missing() + " is not installed").c_str());
  if (!daemon.ready()) return state.SkipWithError(daemon.report().c_str());
  const testing::LavapipeScope lavapipe;
  const testing::ScopedEnv gst("KESTRUNE_GST_ENCODE", std::nullopt);
  auto tags = std::make_shared<Tags>();
  const std::shared_ptr<gpu::VideoComponent> codec = std::make_shared<TagReadingCodec>(tags);
  testing::TestVideoSource screen({.width = kWidth, .height = kHeight, .fps = kFps});
  const auto node = screen.wait_for_node();
  if (!node) return state.SkipWithError("the test screen did not appear");
  const testing::SessionBus bus;
  const testing::ScreenCastPortal portal({.streams = {*node}});
  if (!portal.ok()) return state.SkipWithError("the test portal did not start");

  // Each frame's latency at its first showing, in total and by stage
  // (the stages a frame has no stamp for count as 0); filled on the decode thread.
  std::mutex mutex;
  std::map<std::uint32_t, std::array<double, kStages>> latency_ms;
  std::optional<Clock::time_point> measure_from;
  testing::RecordingWindows windows(
      {.keep_frames = 1, .on_frame = [&](std::uint64_t, const nw::FrameSource& frame) {
         const auto shown = Clock::now();
         const auto* nv12 = std::get_if<nw::frame_source::Nv12>(&frame);
         if (!nv12) return;  // the sender's preview
         std::optional<std::uint32_t> counter;
         Stamps stamps;
         {
           std::lock_guard lock(tags->mutex);
           auto found = tags->by_picture.find(nv12->texture.luma.get());
           if (found == tags->by_picture.end()) return;
           counter = found->second;
           tags->by_picture.erase(found);
           stamps = tags->stamps[*counter];
         }
         const auto captured = screen.queued_at(*counter);
         std::lock_guard lock(mutex);
         if (!captured || !measure_from || *captured < *measure_from) return;
         const std::array<std::optional<Clock::time_point>, kStages> at = {
             shown, stamps.loaded, stamps.encoded, stamps.decoding, stamps.decoded, shown};
         std::array<double, kStages> ms{};
         ms[0] = std::chrono::duration<double, std::milli>(shown - *captured).count();
         auto previous = *captured;
         for (std::size_t i = 1; i < kStages; ++i) {
           if (!at[i]) continue;
           ms[i] = std::chrono::duration<double, std::milli>(*at[i] - previous).count();
           previous = *at[i];
         }
         latency_ms.try_emplace(*counter, ms);
       }});

  for (auto _ : state) {
    rt::Runtime runtime;
    auto server = std::make_unique<testing::FakeServer>(testing::FakeServer::Options::plain());
    auto sfu = std::make_unique<testing::FakeSfu>(*server);
    testing::SfuLink share_link, viewer_link;

    share_link.open(*server);
    send::SendWorkers workers;
    workers.encode = [tags, codec, windows = windows.shared()](
                         send::ScreenShareConfig config, send::SnapshotSink snapshot,
                         rt::Sender<send::EncodedFrame> frames, send::KeyframeFlag keyframe,
                         rt::Sender<send::SendEvent> events, const desktop::portal::Stop& dialog) {
      return send::run_encode_on(
          std::move(config), std::move(snapshot), std::move(frames), keyframe, std::move(events),
          [tags, codec, windows](const send::EncodeSetup& setup) -> Result<std::unique_ptr<send::EncodeGpu>> {
            return std::unique_ptr<send::EncodeGpu>(
                new TaggingGpu(KESTRUNE_TRY(send::open_encode_gpu(codec, windows, setup)), tags));
          },
          &dialog);
    };
    send::ScreenShareConfig config;
    config.settings.fps = kFps;
    config.settings.resolution = kHeight;
    config.settings.bitrate_kbps = kKbps;
    rt::SessionThreads shares;  // before its stop, which a break drops first: the share ends, then is joined
    auto [share_stop_tx, share_stop_rx] = rt::oneshot<>();
    send::spawn_screenshare_send(
        shares,
        {std::move(config), "share-session", "c1", std::move(*share_link.inbox),
         rt::unbounded<send::SendEvent>().first, share_link.out, std::move(share_stop_rx)},
        std::move(workers));
    const auto producer = testing::wait_for_producer(*sfu, "video", 30s);
    if (producer.empty()) {
      state.SkipWithError("the share produced no video");
      break;
    }

    viewer_link.open(*server);
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto [viewer_stop_tx, viewer_stop_rx] = rt::oneshot<>();
    rt::SessionThreads viewers;  // joined as the run ends
    auto args = testing::viewer_args(viewer_link, producer, std::move(viewer_stop_rx), ended);
    args.video = codec;
    args.windows = windows.shared();
    auto started = viewer::spawn_screenshare_viewer(viewers, std::move(args));
    if (!started) {
      state.SkipWithError(started.error().message().c_str());
      break;
    }
    {
      std::lock_guard lock(mutex);
      measure_from = Clock::now() + warm_up;
    }
    rt::run_ui_until([&] { return ended->load() > 0; }, warm_up + kMeasured);
    const bool ended_early = ended->load() > 0;
    { auto stop = std::move(viewer_stop_tx); }
    { auto stop = std::move(share_stop_tx); }
    rt::run_ui_until([&] { return ended->load() > 0; }, 10s);
    shares.join_all();
    if (ended_early) state.SkipWithError("the viewer ended before the measurement did");
  }

  std::array<std::vector<double>, kStages> by_stage;
  {
    std::lock_guard lock(mutex);
    measure_from.reset();
    for (const auto& [counter, ms] : latency_ms)
      for (std::size_t i = 0; i < kStages; ++i) by_stage[i].push_back(ms[i]);
  }
  for (auto& v : by_stage) std::ranges::sort(v);
  const auto& sorted = by_stage[0];
  for (std::size_t i = 1; i < kStages; ++i) {
    state.counters[std::string(kStageNames[i]) + "_median_ms"] = percentile(by_stage[i], 0.5);
    state.counters[std::string(kStageNames[i]) + "_p99_ms"] = percentile(by_stage[i], 0.99);
  }
  state.counters["frames"] = double(sorted.size());
  state.counters["shown_pct"] =
      100.0 * double(sorted.size()) /
      double(std::chrono::duration_cast<std::chrono::seconds>(kMeasured).count() * kFps);
  state.counters["median_ms"] = percentile(sorted, 0.5);
  state.counters["p99_ms"] = percentile(sorted, 0.99);
  state.counters["max_ms"] = sorted.empty() ? 0 : sorted.back();
  state.counters["goal_median_ms"] = 100;
  state.counters["goal_p99_ms"] = 150;
}
BENCHMARK(BM_CaptureToViewer720p30)
    ->Arg(5)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
