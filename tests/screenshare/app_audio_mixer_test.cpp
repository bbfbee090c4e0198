// The mixer: every stream's samples queued, summed into 480-sample chunks
// once every stream can fill one, silent streams evicted after 100 ms, at
// most one second pending per stream.

#include <gtest/gtest.h>

#include "screenshare/app_audio_linux.hpp"

namespace kestrune::screenshare::app_audio::platform {
namespace {

using namespace std::chrono_literals;

// The mixer gets the sending half of an unbounded channel and the fixture keeps the receiving
// half, so a test feeds samples with deliver() and reads back what was sent with chunks(). Times
// are handed in as offsets from one fixed t0_, so the eviction rule is tested without sleeping.
class ScreenshareMixer : public ::testing::Test {
 protected:
  ScreenshareMixer() {
    auto [tx, rx] = rt::unbounded<std::vector<float>>();
    mixer_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  // Takes what is queued without waiting for more, so each call returns just the chunks sent since
  // the one before.
  std::vector<std::vector<float>> chunks() {
    std::vector<std::vector<float>> out;
    while (auto chunk = rx_->try_recv()) out.push_back(std::move(*chunk));
    return out;
  }
  static std::vector<float> filled(std::size_t n, float value) { return std::vector<float>(n, value); }

  const Clock::time_point t0_ = Clock::now();
  std::optional<Mixer> mixer_;
  std::optional<rt::Receiver<std::vector<float>>> rx_;
};

TEST_F(ScreenshareMixer, OneStreamInWholeChunks) {
  mixer_->deliver(1, filled(1024, 0.25f), t0_);
  // 1024 samples are two chunks of 480 with 64 left over.
  const auto out = chunks();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], filled(480, 0.25f));
  EXPECT_EQ(mixer_->pending(1), 64u);
  // The 64 left over and these 416 make exactly one chunk.
  mixer_->deliver(1, filled(416, 0.25f), t0_ + 5ms);
  EXPECT_EQ(chunks().size(), 1u);
  EXPECT_EQ(mixer_->pending(1), 0u);
  // An empty delivery keeps the entry alive and sends nothing.
  mixer_->deliver(1, {}, t0_ + 10ms);
  EXPECT_TRUE(chunks().empty());
  EXPECT_EQ(mixer_->pending(1), 0u);
}

TEST_F(ScreenshareMixer, StreamsAreSummedOnceAllCanFillAChunk) {
  mixer_->deliver(1, filled(300, 0.25f), t0_);
  mixer_->deliver(2, filled(480, 0.75f), t0_ + 1ms);
  EXPECT_TRUE(chunks().empty());  // stream 1 holds 300
  mixer_->deliver(1, filled(300, 0.25f), t0_ + 2ms);
  const auto out = chunks();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], filled(480, 1.0f));
  // Stream 1 delivered 300 twice; one chunk took 480 of the 600.
  EXPECT_EQ(mixer_->pending(1), 120u);
  EXPECT_EQ(mixer_->pending(2), 0u);
  // Not scaled or clipped.
  mixer_->deliver(2, filled(480, 0.75f), t0_ + 3ms);
  // Stream 1 now holds 120 old samples of 0.25 followed by 360 of 0.75, which is why the first and
  // last sums of the chunk differ.
  mixer_->deliver(1, filled(360, 0.75f), t0_ + 4ms);
  const auto loud = chunks();
  ASSERT_EQ(loud.size(), 1u);
  EXPECT_FLOAT_EQ(loud[0][0], 1.0f);    // 0.25 + 0.75
  EXPECT_FLOAT_EQ(loud[0][479], 1.5f);  // 0.75 + 0.75
}

TEST_F(ScreenshareMixer, SilentStreamsAreEvictedAfter100ms) {
  mixer_->deliver(1, filled(100, 0.5f), t0_);
  mixer_->deliver(2, filled(480, 0.25f), t0_ + 99ms);
  EXPECT_TRUE(chunks().empty());  // 99 ms: stream 1 still holds the mix back
  EXPECT_EQ(mixer_->pending(1), 100u);
  // An empty delivery by stream 2 is enough to run the eviction. Stream 1 was last heard exactly
  // 100 ms ago, so the limit itself already counts as silent, and its 100 samples are dropped
  // rather than mixed in.
  mixer_->deliver(2, {}, t0_ + 100ms);
  EXPECT_EQ(mixer_->pending(1), std::nullopt);
  const auto out = chunks();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], filled(480, 0.25f));
  // A stream that resumes starts from an empty entry.
  mixer_->deliver(1, filled(10, 0.5f), t0_ + 101ms);
  EXPECT_EQ(mixer_->pending(1), 10u);
}

TEST_F(ScreenshareMixer, AnEntryFromTheFutureStays) {
  // This entry is 500 ms ahead of the next delivery's time, so its age comes out negative and must
  // not be taken for a long silence.
  mixer_->deliver(1, filled(10, 0.5f), t0_ + 500ms);
  mixer_->deliver(2, filled(480, 0.25f), t0_);
  EXPECT_EQ(mixer_->pending(1), 10u);
  EXPECT_TRUE(chunks().empty());
}

TEST_F(ScreenshareMixer, AtMostOneSecondPendingTheOldestDropped) {
  // Registers stream 1 with nothing queued. It holds the mix back, so stream 2 runs into the limit
  // instead of being drained in chunks.
  mixer_->deliver(1, {}, t0_);
  std::vector<float> counting(100'000);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = float(i);
  mixer_->deliver(2, counting, t0_ + 1ms);
  EXPECT_EQ(mixer_->pending(2), Mixer::kMaxPending);
  // Zeros leave stream 2's values as they are, and each value is its own index: starting at 4000
  // means the first 4,000 of 100,000 were dropped and 96,000 kept.
  mixer_->deliver(1, filled(480, 0.0f), t0_ + 2ms);
  const auto out = chunks();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][0], 4000.0f);
  EXPECT_EQ(out[0][479], 4479.0f);
}

TEST_F(ScreenshareMixer, RemovedStreamsLoseTheirSamples) {
  mixer_->deliver(1, filled(100, 0.5f), t0_);
  mixer_->deliver(2, filled(470, 0.25f), t0_);
  mixer_->remove(1);
  EXPECT_EQ(mixer_->pending(1), std::nullopt);
  // 470 and 10 fill a chunk. Had stream 1 kept its entry, its 100 samples would still hold the mix
  // back.
  mixer_->deliver(2, filled(10, 0.25f), t0_ + 1ms);
  const auto out = chunks();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], filled(480, 0.25f));
}

TEST_F(ScreenshareMixer, AGoneReceiverOnlyLosesChunks) {
  rx_.reset();
  mixer_->deliver(1, filled(2000, 0.25f), t0_);
  // Four chunks are taken off the queue although nobody can receive them, leaving 80, so the queue
  // does not grow once the receiver is gone.
  EXPECT_EQ(mixer_->pending(1), 2000u % 480u);
}

}  // namespace
}  // namespace kestrune::screenshare::app_audio::platform
