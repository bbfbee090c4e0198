// A viewer end to end through the fake forwarding unit: a share on its own
// "screenshare-send" thread sends numbered access units, the viewer on its
// "screenshare-viewer" thread consumes them with the recording window and the
// scripted decoder, and the pictures reach the window in order; a picture
// that fails to decode brings a keyframe through the viewer's PLI; 5 % loss
// is repaired by retransmission; the stop closes the consumer.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "screenshare/send_session.hpp"
#include "screenshare/viewer.hpp"
#include "support/fake_sfu.hpp"
#include "support/recording_window.hpp"
#include "support/sfu_link.hpp"
#include "viewer_fixture.hpp"

namespace kestrune::screenshare::viewer {
namespace {

using namespace std::chrono_literals;
namespace nw = video::native_window;

// One access unit whose first slice carries its number, three FU-A fragments long.
std::vector<std::uint8_t> numbered_unit(std::uint32_t number, bool idr) {
  std::vector<std::uint8_t> au = {0, 0, 0, 1, static_cast<std::uint8_t>(idr ? 0x65 : 0x41)};
  for (int shift : {24, 16, 8, 0}) au.push_back(static_cast<std::uint8_t>(number >> shift));
  au.resize(3000, 0x5A);
  return au;
}

// The share's encoder: a numbered unit every 20 ms, an IDR when asked.
struct NumberedEncoder {
  std::atomic<std::uint32_t> keyframes{0};
  Result<void> run(rt::Sender<send::EncodedFrame> frames, const send::KeyframeFlag& keyframe) {
    for (std::uint32_t n = 1;; ++n) {
      const bool idr = n == 1 || keyframe->exchange(false);
      keyframes += idr;
      if (!frames.send(send::EncodedFrame{numbered_unit(n, idr), idr, std::chrono::steady_clock::now()}))
        break;
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }
};

struct ViewerShare : ::testing::Test {
  rt::Runtime runtime;
  std::shared_ptr<gpu::VideoComponent> component;  // the viewer's
  testing::RecordingWindows windows{{.keep_frames = 4}};
  std::unique_ptr<testing::FakeServer> server =
      std::make_unique<testing::FakeServer>(testing::FakeServer::Options::plain());
  std::unique_ptr<testing::FakeSfu> sfu = std::make_unique<testing::FakeSfu>(*server);
  std::shared_ptr<NumberedEncoder> encoder = std::make_shared<NumberedEncoder>();
  testing::SfuLink share_link, viewer_link;
  std::optional<rt::OneshotSender<>> share_stop, viewer_stop;
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
  rt::SessionThreads shares;
  rt::SessionThreads viewers;  // last: the threads end before what they use

  ~ViewerShare() override {
    viewer_stop.reset();
    share_stop.reset();
    rt::run_ui_until([&] { return ended->load() > 0; }, 5s);
    shares.join_all();
  }

  void start_share() {
    share_link.open(*server);
    send::SendWorkers workers;
    workers.encode = [encoder = encoder](send::ScreenShareConfig, send::SnapshotSink,
                                         rt::Sender<send::EncodedFrame> frames, send::KeyframeFlag keyframe,
                                         rt::Sender<send::SendEvent>,
                                         const kestrune::desktop::portal::Stop&) {
      return encoder->run(std::move(frames), keyframe);
    };
    send::ScreenShareConfig config;
    config.settings.bitrate_kbps = 5000;
    auto [stop_tx, stop_rx] = rt::oneshot<>();
    share_stop.emplace(std::move(stop_tx));
    send::spawn_screenshare_send(shares,
                                 {std::move(config), "share-session", "c1", std::move(*share_link.inbox),
                                  rt::unbounded<send::SendEvent>().first, share_link.out, std::move(stop_rx)},
                                 std::move(workers));
  }
  std::string video_producer() { return testing::wait_for_producer(*sfu, "video"); }
  void start_viewer(const std::string& producer) {
    viewer_link.open(*server);
    auto [stop_tx, stop_rx] = rt::oneshot<>();
    viewer_stop.emplace(std::move(stop_tx));
    auto args = testing::viewer_args(viewer_link, producer, std::move(stop_rx), ended);
    args.video = component;
    args.windows = windows.shared();
    auto started = spawn_screenshare_viewer(viewers, std::move(args));
    ASSERT_TRUE(started);
  }
  // The numbers of the pictures the window kept, oldest first, and how many it was given.
  std::pair<std::vector<std::uint32_t>, std::uint64_t> shown() {
    std::vector<std::uint32_t> numbers;
    std::uint64_t seen = 0;
    for (const auto& w : windows.windows()) {
      seen += w.frames_seen;
      for (const auto& f : w.frames)
        if (auto* nv12 = std::get_if<nw::frame_source::Nv12>(&f)) numbers.push_back(nv12->texture.width);
    }
    return {numbers, seen};
  }
  bool wait_shown(std::uint64_t count, std::chrono::milliseconds limit = 20s) {
    return rt::run_ui_until([&] { return shown().second >= count; }, limit);
  }
};

TEST_F(ViewerShare, PicturesReachTheWindowInOrderAndTheStopClosesTheConsumer) {
  component = std::make_shared<test::ScriptedComponent>();
  start_share();
  start_viewer(video_producer());
  ASSERT_TRUE(wait_shown(40)) << shown().second << " pictures";
  auto [numbers, seen] = shown();
  ASSERT_FALSE(numbers.empty());
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]);
  viewer_stop->send();
  ASSERT_TRUE(
      rt::run_ui_until([&] { return ended->load() == 1 && viewer_link.sent("close_consumer") == 1; }, 10s));
  EXPECT_TRUE(windows.windows().front().closed);
}

TEST_F(ViewerShare, ADecodeErrorBringsAKeyframe) {
  component = std::make_shared<test::ScriptedComponent>(std::set<std::uint32_t>{30});
  start_share();
  start_viewer(video_producer());
  ASSERT_TRUE(rt::run_ui_until([&] { return encoder->keyframes.load() >= 2; }, 20s))
      << "the viewer's PLI reached the encoder through the unit";
}

TEST_F(ViewerShare, FivePercentLossIsRepairedByRetransmission) {
  component = std::make_shared<test::ScriptedComponent>();
  sfu->impair(0.05, 0.0);
  start_share();
  start_viewer(video_producer());
  ASSERT_TRUE(wait_shown(60, 30s)) << shown().second << " pictures";
  auto [numbers, seen] = shown();
  // The kept pictures are consecutive: none went missing on the way.
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

}  // namespace
}  // namespace kestrune::screenshare::viewer
