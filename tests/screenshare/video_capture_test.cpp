// The PipeWire video capture against a daemon of the test's own and a test
// screen: the colours and the counter of the frames in each of the formats
// and layouts a compositor may send, the portal's grant captured end to end,
// the end of the capture when its owner lets go or the screen goes away.
#include <gtest/gtest.h>

#include <thread>

#include "screenshare/capture_linux.hpp"
#include "support/log_capture.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/screencast_portal.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/video_source.hpp"
#include "video_frames.hpp"

namespace platform = kestrune::screenshare::capture::platform;
namespace capture = kestrune::screenshare::capture;
namespace pipewire = kestrune::screenshare::pipewire;
using kestrune::testing::expect_frames;
using kestrune::testing::TestVideoSource;
using namespace std::chrono_literals;

namespace {

// Runs the PipeWire capture against a private daemon and a test screen while the test thread reads
// the frames. Where the loop is driven directly, a mailbox carries frames out and a quit channel
// carries the stop request in; their far ends are moved into the loop, so its end shows up as
// Closed on the mailbox. The daemon must exist before the source, and the source's node before the
// capture. A capture thread has to be joined before its locals go out of scope.
struct Running {
  std::thread thread;
  pipewire::QuitSender quit;
  std::optional<kestrune::Result<void>> result;
};

}  // namespace

TEST(VideoCapture, FormatsAndLayoutsOfTheSource) {
  kestrune::testing::PipeWireDaemon daemon;
  REQUIRE_DAEMON(daemon);
  // The layouts differ so that rows cannot be taken as tightly packed from the start of the
  // buffer. At 62 pixels an RGB row is 186 bytes, not a multiple of 4; with 12 bytes of padding, a
  // 64-pixel BGRx row takes 268 bytes instead of 256.
  const struct {
    const char* name;
    TestVideoSource::Options source;
  } cases[] = {
      {"BGRx", {.format = platform::video_format::BGRx}},
      {"RGBx", {.format = platform::video_format::RGBx}},
      {"RGB", {.format = platform::video_format::RGB, .width = 62, .height = 40}},
      {"BGRx behind a chunk offset, with padded rows",
       {.format = platform::video_format::BGRx, .offset = 256, .row_padding = 12}},
      {"BGRx stored bottom-up", {.format = platform::video_format::BGRx, .bottom_up = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestVideoSource source(c.source);
    auto node = source.wait_for_node();
    ASSERT_TRUE(node);
    auto [producer, consumer] = capture::frame_mailbox();
    auto [quit_tx, quit_rx] = pipewire::quit_channel();
    std::optional<kestrune::Result<void>> result;
    // The node, producer and quit receiver are owned by the closure, which is mutable so that they
    // can be moved on into the call. Only the result is shared by reference, and it is read after
    // the join.
    std::thread thread([&, node = *node, p = std::move(producer), q = std::move(quit_rx)]() mutable {
      result = platform::run_pipewire_video(node, 30, std::move(p), std::move(q));
    });
    expect_frames(consumer, c.source.width, c.source.height, 5);
    EXPECT_TRUE(quit_tx.send());
    thread.join();
    // Tells a result never set from an error, and reads the message only when there is one.
    ASSERT_TRUE(result && *result) << (result && !*result ? result->error().message() : "");
    // The producer is gone with the loop.
    (void)consumer.try_recv();
    // The mailbox may still have held a last frame, which the receive above takes out. After that
    // even a zero wait must give Closed, not Timeout.
    EXPECT_EQ(consumer.recv_timeout(0ms).error(), capture::RecvError::Closed);
  }
}

TEST(VideoCapture, PortalGrantCapturedEndToEnd) {
  kestrune::testing::PipeWireDaemon daemon;
  REQUIRE_DAEMON(daemon);
  TestVideoSource source({.format = platform::video_format::BGRx});
  auto node = source.wait_for_node();
  ASSERT_TRUE(node);

  kestrune::testing::SessionBus bus;
  kestrune::testing::ScreenCastPortal portal({.streams = {*node}, .restore_token = "keep-me"});
  ASSERT_TRUE(portal.ok());
  kestrune::testing::LogCapture log;

  auto started = platform::start_capture(capture::CaptureRequest{.fps = 30, .kind = 0, .remember = true});
  ASSERT_TRUE(started) << started.error().message();
  auto& [handle, consumer] = *started;
  // The token comes from the portal's grant and has to reach the caller through the handle.
  EXPECT_EQ(handle.restore_token(), "keep-me");
  expect_frames(consumer, 64, 48, 5);
  EXPECT_EQ(log.count("screenshare capture: first frame received (64x48)"), 1u);
  EXPECT_EQ(log.count("screenshare capture: negotiated BGRx 64x48"), 1u);

  // Letting go of the handle stops the thread and ends the portal session.
  const std::string client = portal.client();
  { auto gone = std::move(handle); }
  const auto until = capture::Clock::now() + 5s;
  // Starts as Timeout, so running out of the 5 seconds without seeing Closed fails the check after
  // the loop.
  capture::RecvError end = capture::RecvError::Timeout;
  while (capture::Clock::now() < until) {
    auto frame = consumer.recv_timeout(200ms);
    // Frames already under way and single 200 ms timeouts are passed over; only Closed ends the
    // wait.
    if (!frame && frame.error() == capture::RecvError::Closed) {
      end = frame.error();
      break;
    }
  }
  EXPECT_EQ(end, capture::RecvError::Closed);
  // The capture's bus connection must be gone as well, not only its frames.
  EXPECT_FALSE(kestrune::testing::bus_name_has_owner(client));
}

TEST(VideoCapture, EndsWhenTheSourceGoesAway) {
  kestrune::testing::PipeWireDaemon daemon;
  REQUIRE_DAEMON(daemon);
  kestrune::testing::LogCapture log;
  TestVideoSource source({});
  auto node = source.wait_for_node();
  ASSERT_TRUE(node);
  auto [producer, consumer] = capture::frame_mailbox();
  auto [quit_tx, quit_rx] = pipewire::quit_channel();
  std::thread thread([node = *node, p = std::move(producer), q = std::move(quit_rx)]() mutable {
    // A screen that goes away after streaming counts as a normal end, not an error.
    EXPECT_TRUE(platform::run_pipewire_video(node, 30, std::move(p), std::move(q)));
  });
  // Waits for two frames before closing, so that the stream has really been streaming when it is
  // cut off.
  expect_frames(consumer, 64, 48, 2);
  source.close();
  thread.join();  // no quit message: the stream's end ends the loop
  EXPECT_EQ(log.count("screenshare capture: stream disconnected after streaming"), 1u);
  EXPECT_FALSE(quit_tx.send());  // nobody listens any more
}

TEST(VideoCapture, AGoneNodeIsNeverSwappedForAnotherScreen) {
  kestrune::testing::PipeWireDaemon daemon;
  REQUIRE_DAEMON(daemon);
  TestVideoSource other({});
  auto node = other.wait_for_node();
  ASSERT_TRUE(node);
  auto [producer, consumer] = capture::frame_mailbox();
  auto [quit_tx, quit_rx] = pipewire::quit_channel();
  // A node id nobody has: the session manager must not link the capture to the screen that is there.
  std::thread thread([node = *node + 1000, p = std::move(producer), q = std::move(quit_rx)]() mutable {
    (void)platform::run_pipewire_video(node, 30, std::move(p), std::move(q));
  });
  // Leaves time for a wrong link to be made and deliver something. Timeout and Closed are both
  // accepted, as only a frame would prove the swap.
  auto frame = consumer.recv_timeout(1500ms);
  EXPECT_FALSE(frame);
  // The answer is ignored, since the loop may already have ended by itself.
  quit_tx.send();
  thread.join();
}

TEST(VideoCapture, DmaBufSwitch) {
  kestrune::testing::PipeWireDaemon daemon;
  REQUIRE_DAEMON(daemon);
  TestVideoSource source({});
  auto node = source.wait_for_node();
  ASSERT_TRUE(node);
  const struct {
    const char* value;
    // How often the notice is expected: once for the exact spellings "off", "0" and "false", and
    // not at all for others, including the upper-case "OFF".
    std::size_t lines;
  } cases[] = {{"off", 1}, {"0", 1}, {"false", 1}, {"OFF", 0}, {"no", 0}, {"1", 0}};
  for (const auto& c : cases) {
    // Set before the thread starts and restored after it is joined, so the environment does not
    // change under the running capture.
    kestrune::testing::ScopedEnv env("KESTRUNE_DMABUF", c.value);
    // A fresh log for each value, so that counts do not carry over between cases.
    kestrune::testing::LogCapture log;
    auto [producer, consumer] = capture::frame_mailbox();
    auto [quit_tx, quit_rx] = pipewire::quit_channel();
    std::thread thread([node = *node, p = std::move(producer), q = std::move(quit_rx)]() mutable {
      EXPECT_TRUE(platform::run_pipewire_video(node, 30, std::move(p), std::move(q)));
    });
    // Either way the shared-memory frames come.
    expect_frames(consumer, 64, 48, 1);
    quit_tx.send();
    thread.join();
    EXPECT_EQ(log.count("screenshare capture: KESTRUNE_DMABUF disables zero-copy, offering SHM only"),
              c.lines)
        << c.value;
  }
}

TEST(VideoCapture, ThumbnailOfANode) {
  kestrune::testing::PipeWireDaemon daemon;
  REQUIRE_DAEMON(daemon);
  TestVideoSource source({.width = 640, .height = 360});
  auto node = source.wait_for_node();
  ASSERT_TRUE(node);
  auto url = platform::thumbnail_of_node(*node);
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("data:image/png;base64,"));
  // A node that never delivers: nothing, after the wait.
  const auto start = capture::Clock::now();
  EXPECT_FALSE(platform::thumbnail_of_node(*node + 1000));
  // The lower bound shows that the wait was really served, the upper one that it ends.
  EXPECT_GE(capture::Clock::now() - start, 1500ms);
  EXPECT_LT(capture::Clock::now() - start, 10s);
}

TEST(VideoCapture, NoDaemon) {
  kestrune::testing::TempDir empty;
  // PipeWire looks in PIPEWIRE_RUNTIME_DIR before XDG_RUNTIME_DIR. Both point to the empty
  // directory, so a daemon running on the machine is not found through either.
  kestrune::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", empty.path().string());
  kestrune::testing::ScopedEnv pw_runtime("PIPEWIRE_RUNTIME_DIR", empty.path().string());
  auto [producer, consumer] = capture::frame_mailbox();
  auto [quit_tx, quit_rx] = pipewire::quit_channel();
  // Called on the test's own thread with no quit sent, so a failed connection has to return by
  // itself.
  auto result = platform::run_pipewire_video(1, 30, std::move(producer), std::move(quit_rx));
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message().empty());
  // The failing path must let go of the producer too, or a reader would wait for frames that
  // cannot come.
  EXPECT_EQ(consumer.recv_timeout(0ms).error(), capture::RecvError::Closed);
}
