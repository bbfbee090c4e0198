/*
 * Races, time limits and joins are run here on a two-worker runtime whose time comes from a fake
 * clock, so long sleeps cost no real time. Most tests spawn a task on runtime.ui(), drive it with
 * run_until_idle, run_ui_until or clock->advance, and then take the result from the handle;
 * block_on_ui does all of that for a task that can finish unaided. Cancellation shows in two
 * places: the Alive count held by each frame of forever, and clock->pending() for sleeps. The last
 * test races on the worker pool instead, where children run off the test's thread.
 */
#include "rt/combinators.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "alive.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"

namespace kestrune::rt {
namespace {

using namespace std::chrono_literals;

class RtCombinators : public ::testing::Test {
 protected:
  Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
  // Declared before `installed`, which is built from it. Members go in reverse order, so the
  // override is destroyed first and the runtime last.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  ClockOverride installed{clock};
};

Task<int> value_now(int v) { co_return v; }

// Cannot finish by itself: tx lives in this same frame, so the channel stays open and nobody
// sends. The guard's count therefore falls only when the frame is destroyed, which is how the
// tests see a cancellation.
Task<void> forever(std::atomic<int>& alive) {
  Alive guard(alive);
  auto [tx, rx] = unbounded<int>();
  co_await rx.recv();
}

TEST_F(RtCombinators, SelectGivesTheFirstAndCancelsTheRest) {
  std::atomic<int> alive = 0;
  auto [tx, rx] = unbounded<std::string>();
  // The variant has one slot per branch in argument order, with monostate for the void ones, so a
  // win by the queue is index 1. The closure is a named local because the coroutine reads its
  // captures through it for as long as it runs.
  auto race = [&]() -> Task<std::variant<std::monostate, std::optional<std::string>, std::monostate>> {
    co_return co_await select(forever(alive), rx.recv(), sleep(1h));
  };
  auto handle = spawn(runtime.ui(), race());
  // Lets the race start its children and park. With alive at 1 the value below reaches a select
  // that is already waiting.
  run_until_idle();
  EXPECT_EQ(alive, 1);
  tx.send("hello");
  ASSERT_TRUE(run_ui_until([&] { return handle.ended(); }, 5s));
  auto winner = handle.take();
  ASSERT_EQ(winner.index(), 1u);
  EXPECT_EQ(std::get<1>(winner), "hello");
  EXPECT_EQ(alive, 0) << "the losing task is gone when select returns";
  EXPECT_EQ(clock->pending(), 0u) << "the losing sleep is withdrawn";
}

TEST_F(RtCombinators, SelectIsFairWhenSeveralAreReady) {
  // Both branches can finish at once, so a select that favoured its first argument would score 200
  // to 0. A fair one gives about 100 each with a standard deviation near 7, so the bound of 40 is
  // out of reach of plain bad luck.
  auto many = []() -> Task<std::array<int, 2>> {
    std::array<int, 2> wins{};
    for (int i = 0; i < 200; ++i) ++wins[(co_await select(value_now(0), value_now(1))).index()];
    co_return wins;
  };
  auto wins = block_on_ui(many());
  EXPECT_GT(wins[0], 40);
  EXPECT_GT(wins[1], 40);
}

// A queue's branch and another branch both ready at once: whichever wins, the
// queue still holds its value unless its own branch won and returned it.
TEST_F(RtCombinators, ALosingQueueBranchTakesNothing) {
  // `lost` counts checks that did not find the value where it belongs. With two queues, queue_wins
  // stands for the first and other_wins for the second.
  struct Tally {
    int queue_wins = 0, other_wins = 0, lost = 0;
  };
  using Round = std::function<Task<Tally>(FakeClock&)>;
  constexpr int kRounds = 100;
  const struct {
    const char* name;
    // Holds the closure while its coroutine runs, so `cases` has to outlive the block_on_ui calls
    // below.
    Round rounds;
  } cases[] = {
      {"queue and timer",
       [](FakeClock& clock) -> Task<Tally> {
         Tally t;
         auto [tx, rx] = unbounded<int>();
         for (int i = 0; i < kRounds; ++i) {
           tx.send(i);
           // The fake clock stands still, so a sleep until now is already due while the queue
           // already holds i: both branches are ready.
           auto r = co_await select(rx.recv(), sleep_until(clock.now()));
           if (r.index() == 0) {
             ++t.queue_wins;
             if (std::get<0>(r) != std::optional<int>(i)) ++t.lost;
           } else {
             ++t.other_wins;
             // The timer won, so i must still be queued. Taking it here also empties the queue for
             // round i + 1.
             if (rx.try_recv() != std::optional<int>(i)) ++t.lost;
           }
         }
         co_return t;
       }},
      {"two queues",
       [](FakeClock&) -> Task<Tally> {
         Tally t;
         auto [atx, arx] = unbounded<int>();
         auto [btx, brx] = unbounded<int>();
         for (int i = 0; i < kRounds; ++i) {
           atx.send(i);
           btx.send(i);
           auto r = co_await select(arx.recv(), brx.recv());
           // Both queues were sent the same i, so the winner's result and the loser's leftover are
           // checked against one number, and try_recv drains the loser for the next round.
           auto& loser = r.index() == 0 ? brx : arx;
           ++(r.index() == 0 ? t.queue_wins : t.other_wins);
           const auto& won = r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
           if (won != std::optional<int>(i) || loser.try_recv() != std::optional<int>(i)) ++t.lost;
         }
         co_return t;
       }},
      {"one-shot and timer",
       [](FakeClock& clock) -> Task<Tally> {
         Tally t;
         for (int i = 0; i < kRounds; ++i) {
           // A new pair each round, as a one-shot carries a single value.
           auto [tx, rx] = oneshot<int>();
           tx.send(i);
           auto r = co_await select(rx.recv(), sleep_until(clock.now()));
           if (r.index() == 0) {
             ++t.queue_wins;
             if (std::get<0>(r) != std::optional<int>(i)) ++t.lost;
           } else {
             ++t.other_wins;
             if (rx.try_recv() != std::optional<int>(i)) ++t.lost;
           }
         }
         co_return t;
       }},
      {"watch and timer",
       [](FakeClock& clock) -> Task<Tally> {
         Tally t;
         // No round sends -1, so reading 0 back in round 0 cannot be mistaken for the initial
         // value.
         auto [tx, rx] = watch<int>(-1);
         for (int i = 0; i < kRounds; ++i) {
           tx.send(i);
           auto r = co_await select(rx.changed(), sleep_until(clock.now()));
           ++(r.index() == 0 ? t.queue_wins : t.other_wins);
           // A lost change would leave the receiver thinking it has seen i.
           if (r.index() == 1 && !rx.has_changed()) ++t.lost;
           // Runs whichever branch won: it checks the latest value and marks it seen, so the next
           // round starts with no change pending.
           if (rx.read_and_mark_seen() != i) ++t.lost;
         }
         co_return t;
       }},
      {"broadcast and timer",
       [](FakeClock& clock) -> Task<Tally> {
         Tally t;
         auto [tx, rx] = broadcast<int>(kRounds);
         for (int i = 0; i < kRounds; ++i) {
           tx.send(i);
           auto r = co_await select(rx.recv(), sleep_until(clock.now()));
           if (r.index() == 0) {
             ++t.queue_wins;
             // An error in place of a value compares unequal too, and so counts as lost.
             if (std::get<0>(r) != std::expected<int, RecvError>(i)) ++t.lost;
           } else {
             ++t.other_wins;
             if (rx.try_recv() != std::expected<int, RecvError>(i)) ++t.lost;
           }
         }
         co_return t;
       }},
  };
  for (const auto& c : cases) {
    const Tally t = block_on_ui(c.rounds(*clock));
    EXPECT_EQ(t.lost, 0) << c.name;
    // Both orders happened, so the test saw the queue lose too.
    EXPECT_GT(t.queue_wins, 0) << c.name;
    EXPECT_GT(t.other_wins, 0) << c.name;
  }
}

TEST_F(RtCombinators, CancellingASelectCancelsItsChildren) {
  std::atomic<int> alive = 0;
  auto race = [&]() -> Task<void> { co_await select(forever(alive), forever(alive)); };
  auto handle = spawn(runtime.ui(), race());
  // Both children must have started, or the fall to 0 below would prove nothing.
  run_until_idle();
  EXPECT_EQ(alive, 2);
  handle.cancel();
  EXPECT_EQ(alive, 0);
}

TEST_F(RtCombinators, TimeoutOnTheFakeClock) {
  auto [tx, rx] = unbounded<int>();
  // Two layers: the outer Result fails on the deadline, the inner optional is what recv itself
  // gives.
  auto wait_for_value = [&]() -> Task<Result<std::optional<int>>> {
    co_return co_await timeout(30s, rx.recv());
  };

  auto late = spawn(runtime.ui(), wait_for_value());
  // No loop is turned by hand here, so the test relies on advance letting the new task arm its 30
  // s timer before time moves. The end is inclusive: 29 s leaves it waiting, and 1 s more lands
  // exactly on the deadline.
  clock->advance(29s);
  EXPECT_FALSE(late.ended());
  clock->advance(1s);
  ASSERT_TRUE(late.ended());
  auto elapsed = late.take();
  ASSERT_FALSE(elapsed);
  EXPECT_EQ(elapsed.error().message(), "deadline has elapsed");
  EXPECT_EQ(elapsed.error().kind(), ErrorKind::timed_out);

  auto in_time = spawn(runtime.ui(), wait_for_value());
  clock->advance(10s);
  tx.send(4);
  ASSERT_TRUE(run_ui_until([&] { return in_time.ended(); }, 5s));
  auto got = in_time.take();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::optional<int>(4));
  EXPECT_EQ(clock->pending(), 0u);

  // An operation that already reports errors keeps its own, unwrapped.
  auto failing = []() -> Task<Result<int>> { co_return fail("refused"); };
  auto wrapped = [&]() -> Task<Result<int>> { co_return co_await timeout(1s, failing()); };
  auto r = block_on_ui(wrapped());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "refused");

  auto nothing = []() -> Task<void> { co_return; };
  auto void_op = [&]() -> Task<Result<void>> { co_return co_await timeout(1s, nothing()); };
  EXPECT_TRUE(block_on_ui(void_op()));
}

TEST_F(RtCombinators, JoinAllGivesEveryValueInOrder) {
  // v and d are parameters, not captures, so each coroutine keeps its own copies in its frame.
  auto slow = [](int v, Duration d) -> Task<int> {
    co_await sleep(d);
    co_return v;
  };
  std::vector<Task<int>> tasks;
  tasks.push_back(slow(1, 3s));
  tasks.push_back(slow(2, 1s));
  tasks.push_back(slow(3, 2s));
  auto handle = spawn(runtime.ui(), join_all(std::move(tasks)));
  // Tasks 2 and 3 have ended by now, task 1 needs until 3 s. Run one after another they would take
  // 6 s, so ending at 3 s shows they overlap, and the result still follows the input order rather
  // than 2, 3, 1.
  clock->advance(2s);
  EXPECT_FALSE(handle.ended());
  clock->advance(1s);
  ASSERT_TRUE(handle.ended());
  EXPECT_EQ(handle.take(), (std::vector<int>{1, 2, 3}));

  EXPECT_TRUE(block_on_ui(join_all(std::vector<Task<int>>{})).empty());
}

TEST_F(RtCombinators, JoinAllRethrowsTheFirstErrorAndCancelsTheRest) {
  std::atomic<int> alive = 0;
  auto thrower = []() -> Task<void> {
    co_await yield_now();
    throw std::runtime_error("bad");
  };
  std::vector<Task<void>> tasks;
  tasks.push_back(forever(alive));
  tasks.push_back(thrower());
  auto all = join_all(std::move(tasks));
  EXPECT_THROW(block_on_ui(std::move(all)), std::runtime_error);
  // The exception leaves join_all with the frame of forever already destroyed.
  EXPECT_EQ(alive, 0);
}

TEST_F(RtCombinators, SelectChildrenOnWorkersAreGoneBeforeSelectReturns) {
  std::atomic<int> alive = 0;
  auto busy = [&alive]() -> Task<int> {
    Alive guard(alive);
    for (;;) co_await yield_now();
  };
  auto quick = []() -> Task<int> {
    co_await yield_now();
    co_return 7;
  };
  auto race = [&]() -> Task<int> {
    auto r = co_await select(busy(), busy(), quick());
    // Checked inside the race, straight after select, because a look from the test's thread could
    // come too late to catch a child that outlived it. ASSERT would not compile here: it uses a
    // plain return, which a coroutine may not contain.
    EXPECT_EQ(alive, 0);
    co_return std::get<2>(r);
  };
  auto handle = spawn(runtime.workers(), race());
  while (!handle.ended()) std::this_thread::yield();
  EXPECT_EQ(handle.take(), 7);
}

}  // namespace
}  // namespace kestrune::rt
