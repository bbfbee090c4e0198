/*
 * Tests sleeping tasks and the clock they sleep on. The fixture installs a FakeClock, whose time
 * moves only when a test calls advance() or jump_wall(), so whole days pass without waiting. The
 * last test has no override and measures a short sleep in real time.
 */
#include "rt/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "rt/runtime.hpp"

namespace kestrune::rt {
namespace {

using namespace std::chrono_literals;

class RtClock : public ::testing::Test {
 protected:
  Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Declared last, since it needs the clock, and so removed first, while clock and runtime still
  // exist.
  ClockOverride installed{clock};
};

TEST_F(RtClock, FakeClockFiresSleepersInDeadlineOrder) {
  std::vector<std::string> order;
  auto sleeper = [&](Duration d, std::string name) -> Task<void> {
    co_await sleep(d);
    order.push_back(name);
  };
  Scope scope;
  scope.spawn(sleeper(3h, "three"));
  scope.spawn(sleeper(1h, "one"));
  scope.spawn(sleeper(2h, "two"));
  scope.spawn(sleeper(25h, "late"));
  run_until_idle();
  EXPECT_EQ(clock->pending(), 4u);

  Instant start = clock->now();
  // Passes the deadlines at 1, 2 and 3 hours but not the one at 25. The order is checked straight
  // afterwards, so advance() itself must run the tasks it wakes.
  clock->advance(24h);
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(clock->now() - start, 24h);
  clock->advance(1h);
  EXPECT_EQ(order.back(), "late");
}

TEST_F(RtClock, TaskSleepingAgainWithinTheAdvanceKeepsGoing) {
  int ticks = 0;
  Instant last{};
  auto loop = [&]() -> Task<void> {
    for (;;) {
      co_await sleep(1s);
      ++ticks;
      last = clock->now();
    }
  };
  auto handle = spawn(runtime.ui(), loop());
  Instant start = clock->now();
  clock->advance(24h);
  // 86,400 ticks need each new sleep to count from the deadline that just fired; counted from the
  // end of the advance, there would be only one.
  EXPECT_EQ(ticks, 24 * 3600);
  EXPECT_EQ(last - start, 24h);
}

TEST_F(RtClock, CancelledSleepLeavesNoTimer) {
  auto body = []() -> Task<void> { co_await sleep(1h); };
  auto handle = spawn(runtime.ui(), body());
  // The timer is registered only once the task has run as far as its sleep.
  run_until_idle();
  EXPECT_EQ(clock->pending(), 1u);
  handle.cancel();
  EXPECT_EQ(clock->pending(), 0u);
}

TEST_F(RtClock, WallClockMovesWithAdvanceAndJumpsAlone) {
  Instant mono = clock->now();
  WallTime wall = clock->wall_now();
  clock->advance(2s);
  clock->jump_wall(30s);  // a suspend: wall time moves, monotonic time does not
  EXPECT_EQ(clock->now() - mono, 2s);
  EXPECT_EQ(clock->wall_now() - wall, 32s);
}

TEST(RtRealClock, SleepTakesRealTimeOnTheInstalledClock) {
  Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  auto start = std::chrono::steady_clock::now();
  block_on_ui([]() -> Task<void> { co_await sleep(20ms); }());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

}  // namespace
}  // namespace kestrune::rt
