// The viewer's decode thread with a scripted decoder and the recording
// window: pictures reach the window at their due times, decode errors ask for
// a keyframe at most once a second, a decoder that cannot be made or that
// faults closes the window, and the thread ends when its queue closes.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <thread>

#include "screenshare/viewer_decode.hpp"
#include "support/recording_window.hpp"
#include "viewer_fixture.hpp"

namespace kestrune::screenshare::viewer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace nw = video::native_window;

using namespace test;

// Holds the test's side of one decode thread: it feeds `units`, reads `keyframes` and watches the
// window through `windows`. The optionals are empty until start() has succeeded, so send(),
// frames_seen() and wait_closed() need it first.
struct DecodeThread : ::testing::Test {
  std::shared_ptr<gpu::VideoComponent> component = std::make_shared<ScriptedComponent>();
  testing::RecordingWindows windows;
  std::optional<nw::OpenedWindow> window;
  std::optional<AccessUnitSender> units;
  std::optional<rt::Receiver<std::monostate>> keyframes;
  std::thread thread;
  std::uint64_t media = 0;

  // Hands `make` to run_decode, so a test can supply a decoder factory that works, fails or
  // throws. The thread takes the receiving end of the units and the sending end of the keyframe
  // requests; the other two ends stay here.
  void start(std::function<Result<AnyH264Decoder>(const nw::SharedGpu&)> make) {
    auto opened = nw::open_window("Screen Share", 1280, 720, nw::frame_source::Empty{},
                                  nw::gpu_source::Shared{nw::SharedGpu{}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(opened);
    window.emplace(std::move(*opened));
    auto [tx, rx] = access_unit_queue();
    units.emplace(std::move(tx));
    auto [ktx, krx] = rt::unbounded<std::monostate>();
    keyframes.emplace(std::move(krx));
    thread = std::thread(run_decode, DecodeInputs{window->handle,
                                                  std::move(rx),
                                                  nw::SharedGpu{.queue_lock = std::make_shared<std::mutex>()},
                                                  std::move(ktx),
                                                  std::move(make),
                                                  {},
                                                  component});
  }
  void start_scripted() {
    start([this](const nw::SharedGpu& gpu) {
      return AnyH264Decoder::create(DecoderKind::vulkan, gpu, *component);
    });
  }
  // Queues a one-byte unit holding `step`. ScriptedDecoder needs nine bytes for its Annex B
  // branch, so the byte picks a case of its switch instead.
  void send(Step step) {
    media += 1500;  // 60 fps on the 90 kHz clock
    units->send(ReceivedAccessUnit{.data = std::make_shared<const std::vector<std::uint8_t>>(1, step),
                                   .contiguous = true,
                                   .media_time = {media, 90'000},
                                   .forwarded_at = Clock::now(),
                                   .keyframe = false});
  }
  std::uint64_t frames_seen() { return windows.window(window->handle.id)->frames_seen; }
  bool wait_closed() {
    return windows.wait_for([&](const auto&) { return windows.window(window->handle.id)->closed; }, 5s);
  }
  // Dropping the sender closes the queue, which ends the thread; joining first would hang. The
  // join is needed after a failed assertion too, since destroying a joinable std::thread
  // terminates the process.
  ~DecodeThread() override {
    units.reset();
    if (thread.joinable()) thread.join();
  }
};

TEST_F(DecodeThread, PicturesReachTheWindowAfterThePlayoutDelay) {
  start_scripted();
  const auto sent = Clock::now();
  send(kPicture);
  ASSERT_TRUE(windows.wait_for([&](const auto&) { return frames_seen() == 1; }, 5s));
  // The first picture waits out the start allowance (200 ms for a small frame).
  EXPECT_GE(Clock::now() - sent, 190ms);
  send(kNothing);  // a step without a picture is still a successful one
  for (int i = 0; i < 5; ++i) send(kPicture);
  ASSERT_TRUE(windows.wait_for([&](const auto&) { return frames_seen() == 6; }, 5s));
  // Neither the pictures nor the empty step may count as a decode error.
  EXPECT_FALSE(keyframes->try_recv());
}

TEST_F(DecodeThread, DecodeErrorsAskForAKeyframeAtMostOnceASecond) {
  start_scripted();
  send(kError);
  send(kError);
  // This unit is decoded after both errors, so once its picture is shown they have been dealt with
  // and the requests can be counted.
  send(kPicture);
  ASSERT_TRUE(windows.wait_for([&](const auto&) { return frames_seen() == 1; }, 5s));
  EXPECT_EQ(keyframes->size(), 1u) << "the second error came within the second";
  EXPECT_FALSE(windows.window(window->handle.id)->closed) << "decode errors are not fatal";
}

TEST_F(DecodeThread, KeyframeLimiterCountsWholeSeconds) {
  KeyframeLimiter limiter;
  const auto t0 = Clock::now();
  // The first request is granted and starts the second. Refusals must not restart it, or t0 + 1 s
  // would still be too early after the try at 999 ms.
  EXPECT_TRUE(limiter.should_request(t0));
  EXPECT_FALSE(limiter.should_request(t0 + 500ms));
  EXPECT_FALSE(limiter.should_request(t0 + 999ms));
  EXPECT_TRUE(limiter.should_request(t0 + 1s));
}

TEST_F(DecodeThread, ADecodeFaultClosesOnlyThisWindow) {
  start_scripted();
  send(kFault);
  EXPECT_TRUE(wait_closed());
  // Joins while `units` is still open, so the thread has to end by itself after the fault.
  thread.join();
}

TEST_F(DecodeThread, DecoderCreationErrorOrFaultClosesTheWindow) {
  start([](const nw::SharedGpu&) -> Result<AnyH264Decoder> { return fail("test: no decoder"); });
  EXPECT_TRUE(wait_closed());
  thread.join();
}

TEST_F(DecodeThread, DecoderCreationFaultClosesTheWindow) {
  // An exception that left the thread function would terminate the whole test program, so it has
  // to be caught on the thread.
  start([](const nw::SharedGpu&) -> Result<AnyH264Decoder> { throw std::runtime_error("test: driver"); });
  EXPECT_TRUE(wait_closed());
  thread.join();
}

TEST_F(DecodeThread, AClosedQueueEndsTheThreadWithoutShowingWaitingPictures) {
  start_scripted();
  send(kPicture);
  // The picture is due about 200 ms after it was sent, so it is still waiting when the queue
  // closes.
  units.reset();  // before the picture's due time
  thread.join();
  EXPECT_EQ(frames_seen(), 0u);
  EXPECT_FALSE(windows.window(window->handle.id)->closed) << "the session closes its window itself";
}

TEST(DecoderChoice, OnlyTheExactTextOneSelectsGStreamer) {
  struct Case {
    const char* value;
    DecoderKind kind;
  };
  // The whole string has to match: a leading zero or a space on either side falls back to Vulkan,
  // as do null (unset) and an empty text.
  const Case cases[] = {{nullptr, DecoderKind::vulkan}, {"1", DecoderKind::gstreamer},
                        {"true", DecoderKind::vulkan},  {"01", DecoderKind::vulkan},
                        {" 1", DecoderKind::vulkan},    {"1 ", DecoderKind::vulkan},
                        {"", DecoderKind::vulkan}};
  for (const auto& c : cases) EXPECT_EQ(decoder_kind(c.value), c.kind) << (c.value ? c.value : "(unset)");
}

TEST(AccessUnitCap, PastSixtyUnitsTheQueueSkipsToTheNextKeyframe) {
  auto [tx, rx] = access_unit_queue();
  const auto unit = [](bool keyframe) {
    return ReceivedAccessUnit{.data = std::make_shared<const std::vector<std::uint8_t>>(),
                              .keyframe = keyframe};
  };
  for (std::size_t i = 0; i < kMaxQueuedUnits; ++i)
    EXPECT_EQ(tx.send(unit(false)), AccessUnitQueue::Pushed::queued);
  // With kMaxQueuedUnits waiting, the next unit reports the overflow. Further units are then
  // refused as dropped until a keyframe comes, which is queued again.
  EXPECT_EQ(tx.send(unit(false)), AccessUnitQueue::Pushed::overflowed);
  EXPECT_EQ(tx.send(unit(false)), AccessUnitQueue::Pushed::dropped);
  EXPECT_EQ(tx.send(unit(true)), AccessUnitQueue::Pushed::queued);
  // A deadline of now makes this a poll: it takes what is queued without waiting, or gives
  // TimedOut when nothing is.
  auto first = rx.recv_until(Clock::now());
  ASSERT_TRUE(std::holds_alternative<ReceivedAccessUnit>(first));
  EXPECT_TRUE(std::get<ReceivedAccessUnit>(first).keyframe) << "the backlog was dropped";
  EXPECT_TRUE(std::holds_alternative<AccessUnitQueue::TimedOut>(rx.recv_until(Clock::now())));
}

}  // namespace
}  // namespace kestrune::screenshare::viewer
