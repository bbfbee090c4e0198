// The encode thread over the real capture (the test screen granted by a test
// portal) with a GPU half of the test's own, which records what the loop
// asks of it: the first frame's size, forced keyframes (the first, requests,
// every 2 s), the preview and its snapshot message, the statistics, the
// restore token, and the ways the thread ends.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <nlohmann/json.hpp>

#include <future>
#include <mutex>
#include <thread>

#include "base/base64.hpp"
#include "screenshare/gst_encode_linux.hpp"
#include "screenshare/send_encode.hpp"
#include "screenshare/send_encode_gpu.hpp"
#include "support/log_capture.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/screencast_portal.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/video_source.hpp"
#include "video_frames.hpp"

namespace enc = kestrune::screenshare::send;
namespace capture = kestrune::screenshare::capture;
namespace rt = kestrune::rt;
using kestrune::Result;
using kestrune::testing::TestVideoSource;
using namespace std::chrono_literals;

namespace {

// What the loop asked of the GPU half, shared with the test.
struct GpuLog {
  // Guards the fields below while the encode thread runs. A test may set fail_encode_at and hidden
  // without it only before it starts the share.
  std::mutex mutex;
  std::optional<enc::EncodeSetup> setup;
  std::vector<std::uint32_t> counters;  // of the RGBA frames loaded
  std::vector<bool> idr;
  int previews_drawn = 0;
  std::vector<bool> shown;
  // Compared with idr.size(), the number of encodes that succeeded: 4 lets four through and fails
  // the fifth. A failed call adds nothing to idr, so -1 never matches and the encoder never fails.
  int fail_encode_at = -1;  // the encode call that fails
  bool hidden = false;
};

// The loop owns this object through a unique_ptr, so everything worth checking goes into the
// shared log, which the test still holds after the thread has ended.
class RecordingGpu final : public enc::EncodeGpu {
 public:
  explicit RecordingGpu(std::shared_ptr<GpuLog> log) : log_(std::move(log)) {}
  const std::string& adapter_name() const override { return name_; }
  Result<void> load(capture::Frame& frame) override {
    auto* rgba = frame.rgba();
    // Only CPU pixels can be read for the counter, so a dma-buf frame is refused here.
    if (!rgba) return kestrune::fail("not a CPU frame");
    std::lock_guard lock(log_->mutex);
    // A picture without a readable counter is logged as the largest value, so no later counter can
    // exceed it and the test's check for rising counters fails.
    log_->counters.push_back(TestVideoSource::counter_of(rgba->data, rgba->width).value_or(0xFFFFFFFF));
    return {};
  }
  Result<void> scale_and_convert(enc::StageTimes& times) override {
    // Added and not assigned, because the loop's times build up over many frames until they are
    // reported.
    times.render_submit += 1ms;
    return {};
  }
  Result<std::vector<std::uint8_t>> encode(bool force_idr) override {
    std::lock_guard lock(log_->mutex);
    if (int(log_->idr.size()) == log_->fail_encode_at) return kestrune::fail("encoder lost the device");
    log_->idr.push_back(force_idr);
    // A start code and one NAL header byte, whose low five bits are the type: 0x65 gives 5, an IDR
    // slice, and 0x41 gives 1, an ordinary one. The test can thus tell from the data what the loop
    // asked for.
    return std::vector<std::uint8_t>{0, 0, 0, 1, std::uint8_t(force_idr ? 0x65 : 0x41), 0x88};
  }
  bool preview_hidden() const override {
    std::lock_guard lock(log_->mutex);
    return log_->hidden;
  }
  Result<void> draw_preview() override {
    std::lock_guard lock(log_->mutex);
    ++log_->previews_drawn;
    return {};
  }
  void show_preview(bool visible) override {
    std::lock_guard lock(log_->mutex);
    log_->shown.push_back(visible);
  }
  Result<std::vector<std::uint8_t>> read_preview() override {
    // The setup is read without the lock because the factory writes it once, before this object
    // exists. A 64 x 48 share keeps its size here, being under the preview's 200 lines.
    const auto [w, h] = enc::fit_dims(log_->setup->width, log_->setup->height);
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = 200, rgba[i + 1] = 40, rgba[i + 2] = 90, rgba[i + 3] = 255;
    }
    return rgba;
  }

 private:
  std::shared_ptr<GpuLog> log_;
  std::string name_ = "Test GPU";
};

struct Share {
  std::shared_ptr<GpuLog> log = std::make_shared<GpuLog>();
  enc::KeyframeFlag keyframe = std::make_shared<std::atomic<bool>>(false);
  // Optional so that a test can drop the receiver with reset(), the signal that makes the thread
  // finish.
  std::optional<rt::Receiver<enc::EncodedFrame>> frames;
  std::optional<rt::Receiver<enc::SendEvent>> events;
  std::optional<rt::Receiver<std::string>> ws;
  // Declared last and so destroyed first: the future of std::async waits for its thread, which
  // reaches log and keyframe through this. For the same reason a Share must stay where it is while
  // the thread runs.
  std::future<Result<void>> result;

  void start(enc::ScreenShareConfig config, bool gpu_fails = false) {
    auto [frames_tx, frames_rx] = rt::unbounded<enc::EncodedFrame>();
    auto [events_tx, events_rx] = rt::unbounded<enc::SendEvent>();
    auto [ws_tx, ws_rx] = rt::unbounded<std::string>();
    frames.emplace(std::move(frames_rx));
    events.emplace(std::move(events_rx));
    ws.emplace(std::move(ws_rx));
    enc::SnapshotSink snapshot{"producer-7", std::move(ws_tx)};
    // The closure copies the configuration and the snapshot sink and takes over the two senders,
    // since the locals of start() are gone while the thread still runs. It is mutable so that they
    // can be moved on.
    result = std::async(std::launch::async, [=, this, frames_tx = std::move(frames_tx),
                                             events_tx = std::move(events_tx)]() mutable {
      return enc::run_encode_on(
          std::move(config), std::move(snapshot), std::move(frames_tx), keyframe, std::move(events_tx),
          [this, gpu_fails](const enc::EncodeSetup& setup) -> Result<std::unique_ptr<enc::EncodeGpu>> {
            // Fails before the log is touched, so setup stays empty when there is no encoder.
            if (gpu_fails) return kestrune::fail("no Vulkan Video encoder on this adapter");
            std::lock_guard lock(log->mutex);
            log->setup = setup;
            return std::make_unique<RecordingGpu>(log);
          });
    });
  }
  // Returns fewer than n frames when the limit passes. It does not look at the future, so after
  // the thread has ended a call that finds too few frames waits out the whole limit.
  std::vector<enc::EncodedFrame> take(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::vector<enc::EncodedFrame> out;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      if (auto f = frames->try_recv())
        out.push_back(std::move(*f));
      else
        std::this_thread::sleep_for(2ms);
    }
    return out;
  }
  // The outer optional is empty when the thread is still running after the limit; the inner Result
  // is what the thread returned. It works once per Share, because get() uses up the future.
  std::optional<Result<void>> finish(std::chrono::seconds limit = 10s) {
    if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result.get();
  }
};

enc::ScreenShareConfig config_at(std::uint32_t fps) {
  enc::ScreenShareConfig config;
  config.settings.fps = fps;
  config.settings.resolution = 1080;
  config.settings.bitrate_kbps = 2500;
  config.remember = true;
  return config;
}

class EncodeThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also keeps the test body from running, so the bodies can rely on source_
    // and portal_ being set.
    if (daemon_.missing()) GTEST_SKIP() << *daemon_.missing() << " is not installed";
    ASSERT_TRUE(daemon_.ready()) << daemon_.report();
    source_.emplace(TestVideoSource::Options{.width = 64, .height = 48, .fps = 30});
    auto node = source_->wait_for_node();
    ASSERT_TRUE(node);
    bus_.emplace();
    // The portal grants the node that the test source just published, so the source has to be up
    // first.
    portal_.emplace(
        kestrune::testing::ScreenCastPortal::Options{.streams = {*node}, .restore_token = "tok-1"});
    ASSERT_TRUE(portal_->ok());
  }

  // The order matters: the members go away in reverse, the portal and the bus first, then the
  // source, and the daemon it runs on last. The other three are optional because they can be built
  // only once the daemon is ready.
  kestrune::testing::PipeWireDaemon daemon_;
  std::optional<TestVideoSource> source_;
  std::optional<kestrune::testing::SessionBus> bus_;
  std::optional<kestrune::testing::ScreenCastPortal> portal_;
};

TEST_F(EncodeThread, EncodesTheScreenWithKeyframesPreviewSnapshotAndStatistics) {
  const kestrune::testing::LogCapture logs("info");
  Share share;
  share.start(config_at(30));

  auto first = share.take(10);
  ASSERT_EQ(first.size(), 10u);
  {
    // The thread is still encoding, so even reading the log needs the lock.
    std::lock_guard lock(share.log->mutex);
    ASSERT_TRUE(share.log->setup);
    EXPECT_EQ(share.log->setup->width, 64u);  // never enlarged
    EXPECT_EQ(share.log->setup->height, 48u);
    EXPECT_EQ(share.log->setup->fps, 30u);
    EXPECT_EQ(share.log->setup->bitrate_kbps, 2500u);
    // The frames are the test screen's, newer and newer.
    for (std::size_t i = 1; i < share.log->counters.size(); ++i) {
      // Strictly greater: the loop may skip screen frames but must not load the same one twice.
      EXPECT_GT(share.log->counters[i], share.log->counters[i - 1]);
    }
  }
  EXPECT_TRUE(first[0].keyframe);
  // Ten frames take about a third of a second, so the 2 s keyframe cannot be due yet.
  for (std::size_t i = 1; i < first.size(); ++i) EXPECT_FALSE(first[i].keyframe) << i;
  for (std::size_t i = 1; i < first.size(); ++i) EXPECT_GE(first[i].timestamp, first[i - 1].timestamp);
  EXPECT_EQ(first[0].data, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x65, 0x88}));

  // A receiver's request makes the next frame an IDR and is taken.
  share.keyframe->store(true);
  // One frame may already have been past the keyframe decision when the flag was set, so either of
  // the next two may carry it.
  auto after = share.take(2);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].keyframe || after[1].keyframe);
  EXPECT_FALSE(share.keyframe->load());

  // Without requests an IDR comes every 2 s; by then a report and a snapshot.
  auto later = share.take(75);
  ASSERT_EQ(later.size(), 75u);
  EXPECT_GE(std::count_if(later.begin(), later.end(), [](const auto& f) { return f.keyframe; }), 1);

  std::vector<enc::SendEvent> events;
  while (auto e = share.events->try_recv()) events.push_back(std::move(*e));
  ASSERT_GE(events.size(), 2u);
  // The token comes with the portal's grant, before any frame is captured, so it precedes the
  // first report in the queue.
  ASSERT_TRUE(std::holds_alternative<enc::send_event::RestoreToken>(events[0]));
  EXPECT_EQ(std::get<enc::send_event::RestoreToken>(events[0]).token, "tok-1");
  const auto* stats = std::get_if<enc::send_event::Stats>(&events[1]);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->stats.device, "Test GPU");
  EXPECT_EQ(stats->stats.path, "cpu-upload");
  EXPECT_EQ(stats->stats.width, 64u);
  EXPECT_EQ(stats->stats.height, 48u);
  EXPECT_EQ(stats->stats.target_fps, 30u);
  // Well under the target of 30, so that a busy machine does not fail the test.
  EXPECT_GT(stats->stats.fps, 20.0f);
  EXPECT_GT(stats->stats.kbps, 0.0f);
  EXPECT_EQ(logs.count("screenshare: encoding 64x48@30 at 2500 kbps (source 64x48, cpu-upload)"), 1u);
  EXPECT_GE(logs.count("screenshare encode: actually encoding "), 1u);

  auto text = share.ws->try_recv();
  ASSERT_TRUE(text) << "no snapshot after 1 s";
  const auto message = nlohmann::json::parse(*text);
  EXPECT_EQ(message["action"], "stream_preview");
  EXPECT_EQ(message["producer_id"], "producer-7");
  const auto jpeg = kestrune::base::base64::decode_strict(message["jpeg"].get<std::string>());
  ASSERT_TRUE(jpeg);
  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  // Reading the header is enough here: the picture must have the size of the preview, 64 x 48.
  EXPECT_EQ(tjDecompressHeader3(d, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(), &w, &h,
                                &sub, &space),
            0);
  tjDestroy(d);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  {
    std::lock_guard lock(share.log->mutex);
    EXPECT_EQ(share.log->previews_drawn, int(share.log->idr.size()));
    EXPECT_TRUE(std::all_of(share.log->shown.begin(), share.log->shown.end(), [](bool v) { return v; }));
  }

  // The paced sender goes: the thread ends quietly at its next hand-off.
  share.frames.reset();
  const auto result = share.finish();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << result->error().message();
}

TEST_F(EncodeThread, HiddenPreviewIsNotDrawnButSnapshotsGoOn) {
  Share share;
  // Set before start(), so the loop sees the preview hidden from its first frame and no lock is
  // needed.
  share.log->hidden = true;
  share.start(config_at(30));
  ASSERT_EQ(share.take(45).size(), 45u);  // 1.5 s: one snapshot is due
  share.frames.reset();
  ASSERT_TRUE(share.finish());
  // The queue keeps what was sent after the sender is gone, so the snapshot can still be read once
  // the thread has ended.
  EXPECT_TRUE(share.ws->try_recv()) << "the snapshot still goes out";
  std::lock_guard lock(share.log->mutex);
  // 45 frames were encoded but the preview was drawn once, for the snapshot that was due.
  EXPECT_EQ(share.log->previews_drawn, 1);
  // An empty list passes too: what matters is that the loop never asked for the window to be
  // shown.
  EXPECT_TRUE(std::none_of(share.log->shown.begin(), share.log->shown.end(), [](bool v) { return v; }));
}

TEST_F(EncodeThread, EndsWithItsReason) {
  struct Case {
    const char* name;
    // Runs once the share has started and brings about the ending under test; the first two cases
    // need nothing more than their settings.
    std::function<void(Share&, TestVideoSource&)> act;
    bool gpu_fails;
    std::string error;
    int fail_encode_at = -1;
  };
  const Case cases[] = {
      {"an encoder error", [](Share&, TestVideoSource&) {}, false, "encoder lost the device", 4},
      {"no encoder", [](Share&, TestVideoSource&) {}, true, "no Vulkan Video encoder on this adapter"},
      // Last: the screen stays gone.
      {"the screen goes away",
       [](Share& s, TestVideoSource& src) {
         // Three frames first, so that the screen goes away under a running loop and not during
         // the set-up. An ASSERT inside the lambda leaves only the lambda; the checks after it
         // still run.
         ASSERT_GE(s.take(3).size(), 3u);
         src.close();
       },
       false, "capture ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Share share;
    // Has to be in place before start(), as the thread compares it at each encode.
    share.log->fail_encode_at = c.fail_encode_at;
    share.start(config_at(30), c.gpu_fails);
    c.act(share, *source_);
    const auto result = share.finish();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message(), c.error);
    if (c.gpu_fails) EXPECT_FALSE(share.frames->try_recv()) << "no frame before the set-up failed";
  }
}

TEST_F(EncodeThread, GstSwitchRunsTheNvencPipelineOnTheGrantedNode) {
  const kestrune::testing::ScopedEnv gst("KESTRUNE_GST_ENCODE", "1");
  const kestrune::testing::LogCapture logs("info");
  auto [frames_tx, frames_rx] = rt::unbounded<enc::EncodedFrame>();
  auto [events_tx, events_rx] = rt::unbounded<enc::SendEvent>();
  // Called on the test's own thread, since the call is expected to return by itself with an error.
  // The snapshot sink is left empty.
  const auto result = enc::run_encode(config_at(30), {}, std::move(frames_tx),
                                      std::make_shared<std::atomic<bool>>(false), std::move(events_tx));
  // No NVIDIA elements here: the pipeline cannot be built, after the grant.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "failed to build gstreamer pipeline");
  // The token was queued before the pipeline failed and is still there after run_encode has
  // returned, so a failed start does not lose the user's grant.
  auto token = events_rx.try_recv();
  ASSERT_TRUE(token);
  EXPECT_EQ(std::get<enc::send_event::RestoreToken>(*token).token, "tok-1");
  EXPECT_EQ(logs.count("screenshare (gst): launching pipeline: pipewiresrc path="), 1u);
}

// The GStreamer path's machinery on the real pipewiresrc reading the test
// screen's node, as the NVENC pipeline reads the granted one.
TEST_F(EncodeThread, GstPipelineReadsTheNodeWithPipewiresrc) {
  const kestrune::testing::LogCapture logs("info");
  auto node = source_->wait_for_node();
  ASSERT_TRUE(node);
  auto [frames_tx, frames_rx] = rt::unbounded<enc::EncodedFrame>();
  auto result = std::async(std::launch::async, [&, tx = std::move(frames_tx)]() mutable {
    // In place of an encoder the pipeline ends in raw I420, which gives every unit a size known in
    // advance. The two {} in the caps take the fitted width and height, and 24 is the maximum
    // height.
    return kestrune::screenshare::gst_encode_linux::run_pipeline(
        {"pipewiresrc path=" + std::to_string(*node) +
             " do-timestamp=true name=src ! videoconvert ! videoscale name=scale ! capsfilter "
             "name=scale_caps ! "
             "videoconvert ! video/x-raw,format=I420 ! appsink name=sink sync=false max-buffers=2 drop=true",
         "video/x-raw,width=(int){},height=(int){},pixel-aspect-ratio=(fraction)1/1", 24},
        std::move(tx), std::make_shared<std::atomic<bool>>(false));
  });
  std::vector<enc::EncodedFrame> frames;
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The 2 ms wait on the future is the pause between polls and also ends the loop early if the
  // pipeline stops by itself.
  while (frames.size() < 5 && std::chrono::steady_clock::now() < until &&
         result.wait_for(2ms) != std::future_status::ready) {
    while (auto f = frames_rx.try_recv()) frames.push_back(std::move(*f));
  }
  { auto gone = std::move(frames_rx); }
  // The receiver was dropped just above, ahead of any check that could leave the test, so the
  // pipeline has a reason to stop and the future's destructor does not wait on a running one.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  const auto r = result.get();
  EXPECT_TRUE(r) << r.error().message();
  ASSERT_GE(frames.size(), 5u);
  // I420 holds a full luma plane and two quarter-size chroma planes: 32 x 24 x 3 / 2 = 1152 bytes.
  for (const auto& f : frames) EXPECT_EQ(f.data.size(), 32u * 24u * 3u / 2u);  // 64 x 48 fitted to 24 lines
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp);
  EXPECT_EQ(logs.count("screenshare (gst): encoding 32x24 (source 64x48)"), 1u);
  EXPECT_EQ(logs.count("screenshare (gst): pipewiresrc negotiated: video/x-raw"), 1u);
}

TEST(EncodeFrameWait, EndsWhenTheCaptureOrTheSessionGoes) {
  {
    auto [producer, consumer] = capture::frame_mailbox();
    auto [tx, rx] = rt::unbounded<enc::EncodedFrame>();
    // Put in before the wait begins: the mailbox holds the frame until the consumer asks. The
    // picture is 2 x 2 RGBA, hence 16 bytes.
    producer.put(capture::Frame{capture::Frame::Rgba{2, 2, std::vector<std::uint8_t>(16, 7)}});
    auto frame = enc::wait_for_frame(consumer, tx);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->rgba()->width, 2u);
  }
  {
    // The capture is alive but silent: the closed queue is noticed after a wait.
    auto [producer, consumer] = capture::frame_mailbox();
    // The producer stays in scope, so the capture has not ended and the closed queue is the only
    // reason left to stop.
    auto [tx, rx] = rt::unbounded<enc::EncodedFrame>();
    { auto gone = std::move(rx); }
    EXPECT_EQ(enc::wait_for_frame(consumer, tx).error().message(),
              "session ended while waiting for capture frames");
  }
  {
    // The reverse case: the receiver stays alive while the producer goes, so the error has to name
    // the capture and not the session.
    auto [producer, consumer] = capture::frame_mailbox();
    auto [tx, rx] = rt::unbounded<enc::EncodedFrame>();
    { auto gone = std::move(producer); }
    EXPECT_EQ(enc::wait_for_frame(consumer, tx).error().message(), "capture ended");
  }
}

}  // namespace
