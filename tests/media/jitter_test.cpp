// The jitter buffer on a simulated network: packets of a counting decoder
// (each frame's samples carry its timestamp) arrive with jitter, loss and
// reordering while the buffer is pulled every 10 ms of simulated time.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "media/jitter.hpp"

namespace kestrune::media {
namespace {

using namespace std::chrono_literals;

// Decodes a packet to 960 samples of the packet's first byte (its index mod 200, + 1);
// concealment gives zeros.
struct Marking final : AudioDecoder {
  unsigned sample_rate() const override { return 48000; }
  unsigned channels() const override { return 1; }
  Result<std::size_t> decode(std::span<const std::uint8_t> payload, std::span<float> out) override {
    std::fill_n(out.begin(), kFrame20, payload.empty() ? 0.0f : static_cast<float>(payload[0]));
    return kFrame20;
  }
};

struct Network {
  double loss = 0;
  double jitter_ms = 0;  // uniform extra delay 0..jitter
  unsigned seed = 1;
  int spurt = 0, pause = 0;  // talk spurts: `spurt` packets sent, then `pause` not (silence), when set
};

struct Run {
  JitterStats stats;
  std::vector<int> order;  // packet marks in the order they were played
  int voiced_frames = 0;
  double max_target = 0;
  std::vector<double> spurt_waits;  // ms from arrival to first play of each spurt's first packet
};

Run simulate(Network net, int packets, int extra_pulls = 50) {
  auto jb = JitterBuffer::create(JitterConfig{});
  EXPECT_TRUE(jb);
  (*jb)->register_decoder(111, std::make_unique<Marking>());
  std::mt19937 rng(net.seed);
  std::uniform_real_distribution<double> unit(0, 1);
  struct Arrival {
    double at_ms;
    int index;
  };
  std::vector<Arrival> arrivals;
  for (int i = 0; i < packets; ++i) {
    if (net.spurt > 0 && i % (net.spurt + net.pause) >= net.spurt) continue;
    if (unit(rng) < net.loss) continue;
    arrivals.push_back({i * 20.0 + unit(rng) * net.jitter_ms, i});
  }
  std::ranges::sort(arrivals, {}, &Arrival::at_ms);
  const auto t0 = AudioClock::now();
  Run run;
  std::size_t next = 0;
  std::map<int, double> spurt_starts;  // mark of a spurt's first packet -> its arrival
  std::array<float, kFrame10> frame{};
  const int pulls = packets * 2 + extra_pulls;
  for (int p = 0; p < pulls; ++p) {
    const double now_ms = p * 10.0;
    while (next < arrivals.size() && arrivals[next].at_ms <= now_ms) {
      const std::uint8_t payload[] = {static_cast<std::uint8_t>(arrivals[next].index % 200 + 1)};
      const auto at = t0 + std::chrono::microseconds(static_cast<long>(arrivals[next].at_ms * 1000));
      const auto i = arrivals[next].index;
      if (net.spurt > 0 && i % (net.spurt + net.pause) == 0) spurt_starts[i % 200 + 1] = arrivals[next].at_ms;
      EXPECT_TRUE((*jb)->insert(JitterPacket{static_cast<std::uint16_t>(i),
                                             static_cast<std::uint32_t>(i * 960), 5, 111, payload, at, 20}));
      ++next;
    }
    auto out = (*jb)->pull(frame, t0 + std::chrono::microseconds(static_cast<long>(now_ms * 1000)));
    EXPECT_TRUE(out);
    if (out->voice) ++run.voiced_frames;
    const int mark = static_cast<int>(frame[0]);
    if (mark > 0 && (run.order.empty() || run.order.back() != mark)) {
      run.order.push_back(mark);
      if (auto start = spurt_starts.find(mark); start != spurt_starts.end()) {
        run.spurt_waits.push_back(now_ms - start->second);
        spurt_starts.erase(start);
      }
    }
    run.max_target = std::max(run.max_target, (*jb)->stats().target_delay_ms);
  }
  run.stats = (*jb)->stats();
  return run;
}

TEST(JitterBufferTest, TargetDelayAdaptsWithinItsBounds) {
  struct Case {
    double jitter_ms;
    double lo, hi;
  };
  for (const Case c : {Case{0, 60, 60}, Case{100, 100, 140}, Case{600, 300, 300}}) {
    auto run = simulate(Network{.jitter_ms = c.jitter_ms}, 300);
    EXPECT_GE(run.stats.target_delay_ms, c.lo) << c.jitter_ms;
    EXPECT_LE(run.stats.target_delay_ms, c.hi) << c.jitter_ms;
    EXPECT_LE(run.max_target, 300.0);
  }
}

// Every pause ends a talk spurt with the buffer running dry; that is no
// reason to stretch, or each pause would add delay for the rest of the call.
TEST(JitterBufferTest, PausesBetweenTalkSpurtsAddNoDelay) {
  struct Case {
    double jitter_ms;
    double most_ms;  // the least level of three packets less the arriving one, one splice band, the jitter
  };
  for (const Case c : {Case{0, 50}, Case{15, 75}}) {
    auto run = simulate(Network{.jitter_ms = c.jitter_ms, .seed = 5, .spurt = 5, .pause = 45}, 1000);
    ASSERT_EQ(run.spurt_waits.size(), 20u) << c.jitter_ms;
    for (std::size_t i = 0; i < run.spurt_waits.size(); ++i)
      EXPECT_LE(run.spurt_waits[i], c.most_ms) << "spurt " << i << ", jitter " << c.jitter_ms;
    EXPECT_GE(run.spurt_waits.back(), 20.0) << c.jitter_ms;
    if (c.jitter_ms == 0) {
      EXPECT_EQ(run.spurt_waits.back(), run.spurt_waits.front());
      EXPECT_EQ(run.stats.stretch_samples, 0u);
    }
  }
}

TEST(JitterBufferTest, ReorderedPacketsPlayInOrder) {
  // 60 ms of jitter on 20 ms packets reorders many of them.
  auto run = simulate(Network{.jitter_ms = 60, .seed = 7}, 200);
  EXPECT_GT(run.stats.reordered, 10u);
  EXPECT_GE(run.stats.max_reorder_distance, 2u);
  // Only a packet that overtook the very first one can miss its turn.
  EXPECT_LE(run.stats.late, 2u);
  ASSERT_GE(run.order.size(), 195u);
  for (std::size_t i = 3; i < run.order.size(); ++i) ASSERT_EQ(run.order[i], run.order[i - 1] % 200 + 1) << i;
}

TEST(JitterBufferTest, LossIsConcealedAndCounted) {
  auto clean = simulate(Network{}, 200, 0);
  auto lossy = simulate(Network{.loss = 0.1, .seed = 3}, 200, 0);
  EXPECT_EQ(clean.stats.concealment_events, 0u);
  EXPECT_GT(lossy.stats.concealment_events, 5u);
  // Every lost packet is 960 concealed samples.
  EXPECT_EQ(lossy.stats.concealed_samples % 960, 0u);
  EXPECT_NEAR(static_cast<double>(lossy.stats.concealed_samples) / 960.0, 200.0 - lossy.stats.received, 2.0);
  EXPECT_GT(lossy.stats.expand_rate_q14, 0u);
}

TEST(JitterBufferTest, ABurstIsCompressedBackTowardTheTarget) {
  auto jb = JitterBuffer::create(JitterConfig{});
  ASSERT_TRUE(jb);
  (*jb)->register_decoder(111, std::make_unique<Marking>());
  const auto t0 = AudioClock::now();
  const std::uint8_t payload[] = {1};
  // 400 ms arrive at once after a stall: far above the target.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE((*jb)->insert(JitterPacket{static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i * 960),
                                           1, 111, payload, t0, 20}));
  std::array<float, kFrame10> frame{};
  int pulls = 0;
  while ((*jb)->stats().buffer_ms > (*jb)->stats().target_delay_ms + 20 && pulls < 100) {
    ASSERT_TRUE((*jb)->pull(frame, t0));
    ++pulls;
  }
  EXPECT_GT((*jb)->stats().accelerate_samples, 0u);
  EXPECT_EQ((*jb)->stats().accelerate_samples % 240, 0u);
  // Without compression draining 400 ms would take 40 pulls.
  EXPECT_LT(pulls, 40 - 8);
}

TEST(JitterBufferTest, DuplicatesStaleAndUnknownPayloadTypes) {
  auto jb = JitterBuffer::create(JitterConfig{});
  ASSERT_TRUE(jb);
  (*jb)->register_decoder(111, std::make_unique<Marking>());
  const std::uint8_t payload[] = {3};
  const auto t0 = AudioClock::now();
  ASSERT_TRUE((*jb)->insert(JitterPacket{1, 960, 1, 111, payload, t0, 20}));
  ASSERT_TRUE((*jb)->insert(JitterPacket{1, 960, 1, 111, payload, t0, 20}));
  EXPECT_EQ((*jb)->stats().duplicates, 1u);
  auto refused = (*jb)->insert(JitterPacket{2, 1920, 1, 99, payload, t0, 20});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no decoder for payload type 99");
  EXPECT_FALSE(JitterBuffer::create(JitterConfig{.min_delay_ms = 400, .max_delay_ms = 300}));
  EXPECT_FALSE(JitterBuffer::create(JitterConfig{.sample_rate = 16000}));
}

}  // namespace
}  // namespace kestrune::media
