// The frame mailbox: latest wins, the close, the time-outs, the copy-only
// switch and the producer's deadline gate.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "screenshare/capture.hpp"
#include "support/temp_dir.hpp"

namespace capture = kestrune::screenshare::capture;
using capture::Frame;
using capture::RecvError;
using namespace std::chrono_literals;

namespace {

// The marker in the red byte tells a test which frame it got.
Frame rgba(std::uint8_t marker) { return Frame{Frame::Rgba{1, 1, {marker, 0, 0, 255}}}; }

// A frame owning one end of a socket pair; the other end tells whether it is still open.
struct WatchedFd {
  int peer = -1;
  Frame frame{Frame::Rgba{}};
  WatchedFd() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer = fds[1];
    // The frame takes ownership of fds[0], so the destructor closes only peer. Closing both there
    // would close a descriptor that the frame's owner closes too.
    frame.pixels = Frame::DmaBuf{.width = 2, .height = 2, .fd = kestrune::base::UniqueFd(fds[0])};
  }
  ~WatchedFd() { ::close(peer); }
  [[nodiscard]] bool closed() const {
    char c;
    // With the other end closed, recv() gives 0 for end of stream. While it is open nothing has
    // been written, so MSG_DONTWAIT makes recv() return -1 instead of blocking.
    return ::recv(peer, &c, 1, MSG_DONTWAIT) == 0;
  }
};

}  // namespace

TEST(FrameMailbox, LatestFrameWinsAndTheReplacedOneIsReleased) {
  auto [producer, consumer] = capture::frame_mailbox();
  WatchedFd first;
  producer.put(std::move(first.frame));
  EXPECT_FALSE(first.closed());
  producer.put(rgba(2));
  EXPECT_TRUE(first.closed());
  auto got = consumer.recv_timeout(0ms);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->rgba());
  EXPECT_EQ(got->rgba()->data[0], 2);
  EXPECT_EQ(consumer.recv_timeout(0ms).error(), RecvError::Timeout);
}

TEST(FrameMailbox, AFrameLeftBeforeTheCloseIsStillReceived) {
  auto [producer, consumer] = capture::frame_mailbox();
  producer.put(rgba(7));
  { auto gone = std::move(producer); }
  auto got = consumer.recv_timeout(5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->rgba()->data[0], 7);
  const auto start = capture::Clock::now();
  // The producer is gone and the slot is now empty, so Closed has to come without using up the 5
  // s; the 1 s bound below checks that.
  EXPECT_EQ(consumer.recv_timeout(5s).error(), RecvError::Closed);
  EXPECT_LT(capture::Clock::now() - start, 1s);
  EXPECT_FALSE(consumer.try_recv());
}

TEST(FrameMailbox, DroppingTheMailboxReleasesAFrameStillInTheSlot) {
  WatchedFd left;
  {
    auto [producer, consumer] = capture::frame_mailbox();
    producer.put(std::move(left.frame));
  }
  EXPECT_TRUE(left.closed());
}

TEST(FrameMailbox, WaitsEndByTimeOutOrAtOnceWhenAFrameComes) {
  auto [producer, consumer] = capture::frame_mailbox();
  auto start = capture::Clock::now();
  EXPECT_EQ(consumer.recv_timeout(500ms).error(), RecvError::Timeout);
  EXPECT_GE(capture::Clock::now() - start, 500ms);

  start = capture::Clock::now();
  std::thread later([&producer] {
    std::this_thread::sleep_for(50ms);
    producer.put(rgba(9));
  });
  auto got = consumer.recv_timeout(10s);
  // The join comes before the ASSERT, since a return with the thread still joinable would call
  // std::terminate. It also has to come before producer, which the thread uses by reference, is
  // moved into closer.
  later.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->rgba()->data[0], 9);
  EXPECT_LT(capture::Clock::now() - start, 5s);

  // A close during the wait ends it too.
  std::thread closer([p = std::move(producer)]() mutable {
    std::this_thread::sleep_for(50ms);
    auto gone = std::move(p);
  });
  EXPECT_EQ(consumer.recv_timeout(10s).error(), RecvError::Closed);
  closer.join();
}

TEST(FrameMailbox, CopyOnlyOnlyForAZeroCopySwitchOfExactlyZero) {
  const struct {
    std::optional<std::string> value;
    bool copy_only;
  } cases[] = {{"0", true},      {"00", false}, {" 0", false},
               {"false", false}, {"1", false},  {std::nullopt, false}};
  for (const auto& c : cases) {
    kestrune::testing::ScopedEnv env("KESTRUNE_ZEROCOPY", c.value);
    auto [producer, consumer] = capture::frame_mailbox();
    EXPECT_EQ(producer.copy_only(), c.copy_only) << c.value.value_or("(unset)");
    // The consumer's switch must show through the producer whatever the variable said, so the two
    // halves share it.
    consumer.set_copy_only();
    EXPECT_TRUE(producer.copy_only());
  }
}

TEST(FrameMailbox, DeadlineGate) {
  const auto t0 = capture::Clock::now();
  // Buffers arrive every `interval` from t0 + 1 s; after the last one the
  // consumer's deadline is `ahead` past the next buffer.
  const struct {
    const char* name;
    std::chrono::milliseconds interval;
    int buffers;
    std::optional<std::chrono::milliseconds> ahead;  // none: no deadline set
    bool at_origin;                                  // a deadline at the mailbox's origin
    bool deliver;
  } cases[] = {
      {"the first buffer, with no average yet", 16ms, 0, 500ms, false, true},
      {"no deadline", 16ms, 5, std::nullopt, false, true},
      {"a deadline at the origin", 16ms, 5, std::nullopt, true, true},
      {"16 ms average, 30 ms before the deadline", 16ms, 5, 30ms, false, false},
      {"16 ms average, 20 ms before the deadline", 16ms, 5, 20ms, false, true},
      {"16 ms average, just inside the 24 ms margin", 16ms, 5, 24ms, false, true},
      {"16 ms average, just outside the 24 ms margin", 16ms, 5, 25ms, false, false},
      {"1 ms average: a 2 ms margin, 3 ms before", 1ms, 5, 3ms, false, false},
      {"1 ms average: a 2 ms margin, 2 ms before", 1ms, 5, 2ms, false, true},
  };
  // For a 16 ms average the margin of 24 ms is one and a half averages. For 1 ms that would be 1.5
  // ms, but a buffer 2 ms before the deadline still passes, so the margin there is 2 ms.
  for (const auto& c : cases) {
    auto [producer, consumer] = capture::frame_mailbox(t0);
    auto t = t0 + 1s;
    // Each buffer moves t on, so after five at 16 ms t is t0 + 1080 ms, the time of the sixth. A
    // deadline 30 ms ahead is then t0 + 1110 ms, and the call under test is made with t itself.
    for (int i = 0; i < c.buffers; ++i, t += c.interval) (void)producer.should_deliver(t);
    if (c.at_origin) consumer.set_next_due(t0 - 1s);
    if (c.ahead) consumer.set_next_due(t + *c.ahead);
    EXPECT_EQ(producer.should_deliver(t), c.deliver) << c.name;
  }
}

TEST(FrameMailbox, PausesOfAHundredMillisecondsLeaveTheAverageAlone) {
  auto [producer, consumer] = capture::frame_mailbox();
  auto t = capture::Clock::now();
  (void)producer.should_deliver(t);
  // One buffer gives no gap, so there is no average until the second.
  EXPECT_FALSE(producer.avg_interval_ms());
  (void)producer.should_deliver(t += 16ms);
  EXPECT_DOUBLE_EQ(*producer.avg_interval_ms(), 16.0);
  (void)producer.should_deliver(t += 100ms);
  // A gap of 100 ms is already a pause, and 99 ms is not. The buffer after the pause still becomes
  // the new starting point: measured from the one before it, the next gap would be 199 ms and
  // would be left out too.
  EXPECT_DOUBLE_EQ(*producer.avg_interval_ms(), 16.0);
  (void)producer.should_deliver(t += 99ms);
  // A new gap counts for one sixteenth: 16 + 83 x 0.0625 = 21.1875 ms.
  EXPECT_DOUBLE_EQ(*producer.avg_interval_ms(), 16.0 + (99.0 - 16.0) * 0.0625);
  // A clock going backwards counts as a gap of 0.
  (void)producer.should_deliver(t - 5ms);
  // A gap of 0 pulls the average from 21.1875 down to about 19.86 ms.
  EXPECT_LT(*producer.avg_interval_ms(), 16.0 + (99.0 - 16.0) * 0.0625);
}
