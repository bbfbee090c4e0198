/*
 * Tests wake detection in three layers: the plain decisions about clock gaps and retry delays, the
 * backoff wait, and the detector thread. The backoff tests share a fixture that installs a fake
 * clock; its start() brings a wait to the point of suspension, after which the test advances the
 * clock or reports a wake. The detector test measures real time against kCheckInterval and looks
 * for the thread by name in the running list.
 */
#include "session/wake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "rt/owned_thread.hpp"
#include "rt/runtime.hpp"

namespace kestrune::session::wake {
namespace {

using namespace std::chrono_literals;

TEST(WakeGap, OnlyAForwardStepOfMoreThanTwelveSecondsIsAWake) {
  struct Case {
    rt::WallTime::duration step;
    bool wake;
  };
  // The threshold itself is excluded: a step of exactly 12s is no wake, one of 12.001s is.
  const Case cases[] = {
      {2s, false},   {12s, false},    {12s + 1ms, true},
      {3600s, true}, {-3600s, false},  // the clock set back: taken as the new reference, no wake
      {0s, false},
  };
  const rt::WallTime prev = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    EXPECT_EQ(is_wake(prev, prev + c.step), c.wake) << std::chrono::duration<double>(c.step).count();
  }
}

TEST(WakeDelay, DoublesUpToThirtySecondsAndResetsOnWake) {
  // Doubling 16s would give 32s, so the cap makes the sixth value 30s and holds it there.
  rt::Duration delay = kFirstDelay;
  std::vector<long> seen;
  for (int i = 0; i < 8; ++i) {
    seen.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    delay = next_delay(delay, false);
  }
  EXPECT_EQ(seen, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
  EXPECT_EQ(next_delay(30s, true), 1s);
}

class WakeBackoff : public ::testing::Test {
 protected:
  rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  std::shared_ptr<rt::FakeClock> clock = std::make_shared<rt::FakeClock>();
  // Built from clock, so it must be declared after it.
  rt::ClockOverride installed{clock};

  struct Waiting {
    rt::JoinHandle<bool> handle;
    rt::Instant started;
  };
  Waiting start(rt::Duration d) {
    Waiting w{rt::spawn(runtime.ui(), backoff(d)), clock->now()};
    // Lets the spawned wait begin before the caller moves the clock or reports a wake; a wake
    // reported too early would not end it.
    rt::run_until_idle();
    return w;
  }
};

TEST_F(WakeBackoff, FullWaitGivesFalse) {
  auto w = start(4s);
  clock->advance(3999ms);
  EXPECT_FALSE(w.handle.ended());
  clock->advance(1ms);
  ASSERT_TRUE(w.handle.ended());
  EXPECT_FALSE(w.handle.take());
}

TEST_F(WakeBackoff, AWakeCutsTheWaitShortAtOnce) {
  auto w = start(30s);
  // 27 of the 30 seconds are still left, so the wake has to be what ends the wait.
  clock->advance(3s);
  report_wake();
  ASSERT_TRUE(rt::run_ui_until([&] { return w.handle.ended(); }, 2000ms));
  EXPECT_TRUE(w.handle.take());
  EXPECT_EQ(clock->now() - w.started, 3s);
}

TEST_F(WakeBackoff, AWakeBeforeTheWaitBeganDoesNotEndIt) {
  report_wake();
  auto w = start(2s);
  rt::run_until_idle();
  EXPECT_FALSE(w.handle.ended());
  clock->advance(2s);
  ASSERT_TRUE(w.handle.ended());
  EXPECT_FALSE(w.handle.take());
}

TEST_F(WakeBackoff, TwoWakesReachAWaiterAsOneChange) {
  auto sub = wakes().subscribe();
  const auto before = sub.borrow();
  report_wake();
  report_wake();
  // Kept in a named variable because the coroutine reaches its captures through the lambda object,
  // which must outlive the run.
  auto changes = [&]() -> rt::Task<int> {
    int n = 0;
    while (sub.has_changed()) {
      (void)co_await sub.changed();
      ++n;
    }
    co_return n;
  };
  EXPECT_EQ(rt::block_on_ui(changes()), 1);
  // The value counts both reports although the subscriber saw a single change.
  EXPECT_EQ(sub.borrow(), before + 2);
}

bool detector_runs() {
  const auto names = rt::running_thread_names();
  return std::ranges::find(names, "wake-detector") != names.end();
}

// Quit's deadline is shorter than one of the detector's sleeps: only a stop
// that wakes the sleep lets it end in time. A later detector in the same
// process (the next program's) runs again, until it is dropped.
TEST(WakeDetector, EndsOnQuitsStopWithoutFinishingItsSleepAndALaterOneRunsAgain) {
  {
    Detector first;
    ASSERT_TRUE(detector_runs());
    const auto late = rt::stop_all_threads(std::chrono::steady_clock::now() + kCheckInterval / 2);
    EXPECT_TRUE(late.empty());
    EXPECT_FALSE(detector_runs());
  }
  // An optional lets the test choose when the detector is destroyed and time it.
  std::optional<Detector> second;
  second.emplace();
  EXPECT_TRUE(detector_runs()) << "the first detector's stop kept the next one from running";
  const auto dropped_at = std::chrono::steady_clock::now();
  second.reset();
  EXPECT_FALSE(detector_runs());
  EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, kCheckInterval) << "its end waited out a sleep";
}

}  // namespace
}  // namespace kestrune::session::wake
