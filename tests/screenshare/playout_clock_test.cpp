// The viewer's playout clock on chosen instants: the anchor, the lateness
// window, the memory budget, the per-frame slew limit, re-anchoring and the
// clamped and non-finite offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "screenshare/playout_clock.hpp"

namespace playout = kestrune::screenshare::playout;
using playout::Instant;
using playout::MediaTime;
using namespace std::chrono_literals;

namespace {

struct TestFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int tag = 0;
};

using Clock = playout::PlayoutClock<TestFrame>;

const Instant kStart = Instant{} + 1000h;

Instant at_ms(double ms) {
  return kStart +
         std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(ms));
}
double ms_after_start(Instant t) { return std::chrono::duration<double, std::milli>(t - kStart).count(); }

// 90 kHz ticks of `ms` milliseconds.
MediaTime media_ms(double ms) { return MediaTime{static_cast<std::uint64_t>(std::llround(ms * 90)), 90'000}; }

std::vector<TestFrame> frames(int n, std::uint32_t w = 1920, std::uint32_t h = 1080) {
  std::vector<TestFrame> out;
  for (int i = 0; i < n; ++i) out.push_back({w, h, i});
  return out;
}

MediaTime media_us(std::uint64_t us) { return MediaTime{us, 1'000'000}; }

// One unit observed and decoded into one frame; returns its due time.
double feed(Clock& clock, double forwarded_ms, MediaTime media_time) {
  const double m = clock.observe(at_ms(forwarded_ms), media_time);
  clock.schedule(at_ms(forwarded_ms), m, frames(1));
  return ms_after_start(clock.queue().back().due);
}
double feed(Clock& clock, double forwarded_ms, double media_time_ms) {
  return feed(clock, forwarded_ms, media_ms(media_time_ms));
}

}  // namespace

TEST(PlayoutClock, FirstUnitAnchorsAndFallsDueAfterTheStartAllowance) {
  struct Case {
    std::uint32_t width, height;
    double due_ms;  // 200 ms, unless the memory cap is smaller (never below 60 ms)
  };
  const Case cases[] = {
      {1920, 1080, 200},   // 86 frames fit: cap 1 s
      {3840, 2160, 200},   // 21 frames: cap 250 ms
      {16384, 16384, 60},  // larger than the budget: 2 frames, 2 x 16.67 - 100 < 0, raised to 60
  };
  for (const auto& c : cases) {
    Clock clock;
    const double m = clock.observe(kStart, media_ms(5000));
    EXPECT_DOUBLE_EQ(m, 5.0);
    EXPECT_EQ(clock.min_delay_ms(), 0);
    EXPECT_EQ(clock.p99_delay_ms(), 0);
    clock.schedule(kStart, m, frames(1, c.width, c.height));
    ASSERT_TRUE(clock.next_due());
    EXPECT_NEAR(ms_after_start(*clock.next_due()), c.due_ms, 1e-6) << c.width;
    EXPECT_EQ(clock.frame_bytes(), std::uint64_t{c.width} * c.height * 3 / 2);
  }
}

TEST(PlayoutClock, MemoryCapFollowsFrameSizeAndInterval) {
  struct Case {
    std::uint32_t width, height;
    double spread_ms;  // lateness spread kept in the window
    double expected_delay_ms;
  };
  // With a wide spread the delay is the memory cap: 1 s for 1080p, 21 x 16.67 - 100 = 250 ms for 4K.
  const Case cases[] = {
      {1920, 1080, 2000, 1000},
      {3840, 2160, 2000, 1000.0 / 60 * 21 - 100},
      {1920, 1080, 50, 50 * 1.2 + 20},  // spread 50 ms: 80 ms
      {1920, 1080, 10, 60},             // 32 ms raised to the 60 ms minimum
  };
  for (const auto& c : cases) {
    Clock clock;
    // 60 fps for 3 s; every eighth unit is late by the spread.
    for (int i = 0; i <= 180; ++i) {
      const double media = i * 1000.0 / 60;
      const double late = (i % 8 == 4) ? c.spread_ms : 0;
      clock.observe(at_ms(media + late), media_ms(media));
    }
    const double m = clock.observe(at_ms(181 * 1000.0 / 60), media_ms(181 * 1000.0 / 60));
    clock.schedule(at_ms(181 * 1000.0 / 60), m, frames(1, c.width, c.height));
    EXPECT_NEAR(clock.playout_delay_ms(), c.expected_delay_ms, 0.05) << c.width << " " << c.spread_ms;
  }
}

TEST(PlayoutClock, DelayWindowKeepsTenSecondsExactly) {
  Clock clock;
  clock.observe(at_ms(0), media_ms(0));
  clock.observe(at_ms(10'000), media_ms(10'000));
  EXPECT_EQ(clock.delay_window_size(), 2u);  // exactly 10 s older stays
  clock.observe(at_ms(10'000.001), media_ms(10'000));
  EXPECT_EQ(clock.delay_window_size(), 2u);  // the first is now older than 10 s
}

TEST(PlayoutClock, IntervalSmoothsAndIgnoresJumps) {
  Clock clock;
  clock.observe(at_ms(0), media_ms(0));
  EXPECT_FALSE(clock.interval_ms());
  clock.observe(at_ms(20), media_ms(20));
  EXPECT_NEAR(*clock.interval_ms(), 20, 1e-9);
  clock.observe(at_ms(60), media_ms(60));  // dt 40: 20 + 20 x 0.0625
  EXPECT_NEAR(*clock.interval_ms(), 21.25, 1e-9);
  clock.observe(at_ms(2000), media_ms(2060));  // a jump of 2 s leaves it
  EXPECT_NEAR(*clock.interval_ms(), 21.25, 1e-9);
  clock.observe(at_ms(2000), media_ms(2060));  // zero step leaves it
  EXPECT_NEAR(*clock.interval_ms(), 21.25, 1e-9);
}

TEST(PlayoutClock, PercentilesRefreshEveryEighthUnitOnceTheWindowIsFull) {
  Clock clock;
  for (int i = 0; i < 8; ++i) clock.observe(at_ms(i * 10), media_ms(i * 10));
  EXPECT_EQ(clock.p99_delay_ms(), 0);
  // A late unit: the window already holds 8, so the counter decides; the
  // last refresh was on the seventh unit (the window then held 7).
  clock.observe(at_ms(80 + 500), media_ms(80));
  EXPECT_EQ(clock.p99_delay_ms(), 0);
  for (int i = 9; i < 14; ++i) clock.observe(at_ms(i * 10), media_ms(i * 10));
  EXPECT_EQ(clock.p99_delay_ms(), 0);
  clock.observe(at_ms(140), media_ms(140));  // the eighth since that refresh
  EXPECT_NEAR(clock.p99_delay_ms(), 500, 1e-6);
  EXPECT_NEAR(clock.lateness_spread_ms(), 500, 1e-6);
}

TEST(PlayoutClock, SlewLimitedPerMediaStep) {
  const double step = 1000.0 / 60;
  {
    // An early unit pulls the target 300 ms earlier: it may shrink by 3 % of the step (0.5 ms).
    Clock clock;
    const double first = feed(clock, 0, 0);
    const double second = feed(clock, step - 300, step);
    EXPECT_NEAR(second - first, step - step * 0.03, 2e-3);
    EXPECT_NEAR(clock.drift_ms(), -step * 0.03, 2e-3);
  }
  {
    // 3 s on time, then every unit 300 ms late: the delay grows, and the
    // schedule follows by at most 6 % of the step (1.0 ms) per unit.
    Clock clock;
    std::vector<double> dues;
    for (int i = 0; i < 400; ++i) {
      const double media = i * step;
      dues.push_back(feed(clock, media + (i >= 180 ? 300 : 0), media));
    }
    int stretched = 0;
    for (std::size_t i = 1; i < dues.size(); ++i) {
      const double d = dues[i] - dues[i - 1];
      // Media seconds are whole microseconds, so a step is 16.666 or 16.667 ms.
      EXPECT_GE(d, step * 0.97 - 2e-3) << i;
      EXPECT_LE(d, step * 1.06 + 2e-3) << i;
      if (std::abs(d - step * 1.06) < 2e-3) ++stretched;
    }
    EXPECT_GT(stretched, 10);
    EXPECT_EQ(clock.reanchors(), 0u);
  }
}

TEST(PlayoutClock, ReanchorsOnlyPastTwoSeconds) {
  // From media 5 s, a unit whose media time goes back: the step clamps to 0
  // and the schedule error is the media time's move.
  struct Case {
    std::uint64_t media_us;
    bool reanchors;
  };
  const Case cases[] = {{3'000'000, false}, {2'999'999, true}, {4'000'000, false}};
  for (const auto& c : cases) {
    Clock clock;
    feed(clock, 0, media_us(5'000'000));
    feed(clock, 1, media_us(c.media_us));
    EXPECT_EQ(clock.reanchors(), c.reanchors ? 1u : 0u) << c.media_us;
  }
}

TEST(PlayoutClock, ReanchorSchedulesFromArrivalAndShiftsTheWindow) {
  const double step = 1000.0 / 60;
  Clock clock;
  for (int i = 0; i < 8; ++i) feed(clock, i * step, i * step);
  // The sender's clock jumps 10 s ahead.
  const double due = feed(clock, 8 * step, 10'000 + 8 * step);
  EXPECT_EQ(clock.reanchors(), 1u);
  EXPECT_NEAR(due, 8 * step + 200, 1e-5);  // forwarded + D, D still the 200 ms start allowance
  // The next unit follows the new anchor: on time, so due one step later.
  const double next = feed(clock, 9 * step, 10'000 + 9 * step);
  EXPECT_NEAR(next - due, step, 1e-5);
  EXPECT_NEAR(clock.min_delay_ms(), 0, 2e-3);
}

TEST(PlayoutClock, FramesOfOneStepAreSpacedByTheInterval) {
  Clock clock;
  const double m = clock.observe(kStart, media_ms(0));
  clock.schedule(kStart, m, frames(3));
  ASSERT_EQ(clock.queue_length(), 3u);
  const auto& q = clock.queue();
  EXPECT_NEAR((std::chrono::duration<double, std::milli>(q[1].due - q[0].due).count()), 16.666666666666668,
              1e-6);
  EXPECT_NEAR((std::chrono::duration<double, std::milli>(q[2].due - q[0].due).count()), 33.333333333333336,
              1e-6);
}

TEST(PlayoutClock, QueueTrimmedBySpanAndCount) {
  {
    // Span: newest minus oldest due at most D + 100 ms (300 ms at start): 30 frames at 16.67 ms span 483 ms.
    Clock clock;
    const double m = clock.observe(kStart, media_ms(0));
    clock.schedule(kStart, m, frames(30));
    const auto& q = clock.queue();
    EXPECT_LE(q.back().due - q.front().due, std::chrono::milliseconds(300));
    EXPECT_EQ(q.back().frame.tag, 29);  // the oldest go first
    EXPECT_EQ(clock.queue_length(), 19u);
  }
  {
    // Count: frames larger than the budget keep 2.
    Clock clock;
    const double m = clock.observe(kStart, media_ms(0));
    clock.schedule(kStart, m, frames(5, 16384, 16384));
    EXPECT_EQ(clock.queue_length(), 2u);
  }
}

TEST(PlayoutClock, TakeDueReturnsEveryOverdueFrameInOrder) {
  Clock clock;
  for (int i = 0; i < 4; ++i) feed(clock, i * 1000.0 / 60, i * 1000.0 / 60);
  ASSERT_EQ(clock.queue_length(), 4u);
  EXPECT_TRUE(clock.take_due(at_ms(100)).empty());
  auto due = clock.take_due(at_ms(10'000));
  ASSERT_EQ(due.size(), 4u);
  for (std::size_t i = 1; i < due.size(); ++i) EXPECT_LT(due[i - 1].due, due[i].due);
  EXPECT_FALSE(clock.next_due());
}

TEST(PlayoutClock, MediaTimeRatesAndZeroRate) {
  struct Case {
    MediaTime time;
    double seconds;
  };
  const Case cases[] = {
      {{90'000, 90'000}, 1.0},
      {{1'500'000, 1'000'000}, 1.5},
      {{48'000, 48'000}, 1.0},
      {{UINT64_MAX, 90'000},
       static_cast<double>((static_cast<unsigned __int128>(UINT64_MAX) * 1'000'000 / 90'000)) / 1e6},
      {{2'000'000, 0}, 2.0},  // no rate: read as microseconds rather than divide by zero
  };
  for (const auto& c : cases) {
    Clock clock;
    EXPECT_DOUBLE_EQ(clock.observe(kStart, c.time), c.seconds) << c.time.value;
  }
}

TEST(PlayoutClock, HugeOffsetsAreClampedToAnHour) {
  Clock clock;
  clock.observe(kStart, media_ms(0));
  // Ten hours of media later: the expected arrival stops an hour after the anchor.
  clock.observe(at_ms(1), MediaTime{90'000ull * 36'000, 90'000});
  EXPECT_EQ(clock.delay_window_size(), 2u);
  Clock fresh;
  const double m = fresh.observe(kStart, media_ms(0));
  fresh.schedule(kStart, m + 36'000, frames(1));  // scheduled 10 h of media ahead: base clamped
  ASSERT_TRUE(fresh.next_due());
  EXPECT_NEAR(ms_after_start(*fresh.next_due()), 3'600'000 + 200, 1e-3);
}

TEST(PlayoutClock, NonFiniteMediaLeavesTheAnchorInstant) {
  Clock clock;
  clock.observe(kStart, media_ms(0));
  clock.schedule(kStart, std::numeric_limits<double>::infinity(), frames(1));
  ASSERT_TRUE(clock.next_due());
  EXPECT_NEAR(ms_after_start(*clock.next_due()), 200, 1e-6);
  clock.schedule(kStart, std::numeric_limits<double>::quiet_NaN(), frames(1));
  EXPECT_EQ(clock.queue_length(), 2u);
}
