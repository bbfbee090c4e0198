#include "rt/combinators.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  ClockOverride installed{clock};
};

Task<int> value_now(int v) { co_return v; }

Task<void> forever(std::atomic<int>& alive) {
  Alive guard(alive);
  auto [tx, rx] = unbounded<int>();
  co_await rx.recv();
}

TEST_F(RtCombinators, SelectGivesTheFirstAndCancelsTheRest) {
  std::atomic<int> alive = 0;
  auto [tx, rx] = unbounded<std::string>();
  auto race = [&]() -> Task<std::variant<std::monostate, std::optional<std::string>, std::monostate>> {
    co_return co_await select(forever(alive), rx.recv(), sleep(1h));
  };
  auto handle = spawn(runtime.ui(), race());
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
  auto many = []() -> Task<std::array<int, 2>> {
    std::array<int, 2> wins{};
    for (int i = 0; i < 200; ++i) ++wins[(co_await select(value_now(0), value_now(1))).index()];
    co_return wins;
  };
  auto wins = block_on_ui(many());
  EXPECT_GT(wins[0], 40);
  EXPECT_GT(wins[1], 40);
}

TEST_F(RtCombinators, CancellingASelectCancelsItsChildren) {
  std::atomic<int> alive = 0;
  auto race = [&]() -> Task<void> { co_await select(forever(alive), forever(alive)); };
  auto handle = spawn(runtime.ui(), race());
  run_until_idle();
  EXPECT_EQ(alive, 2);
  handle.cancel();
  EXPECT_EQ(alive, 0);
}

TEST_F(RtCombinators, TimeoutOnTheFakeClock) {
  auto [tx, rx] = unbounded<int>();
  auto wait_for_value = [&]() -> Task<Result<std::optional<int>>> { co_return co_await timeout(30s, rx.recv()); };

  auto late = spawn(runtime.ui(), wait_for_value());
  clock->advance(29s);
  EXPECT_FALSE(late.ended());
  clock->advance(1s);
  ASSERT_TRUE(late.ended());
  auto elapsed = late.take();
  ASSERT_FALSE(elapsed);
  EXPECT_EQ(elapsed.error().message(), "deadline has elapsed");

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
  auto slow = [](int v, Duration d) -> Task<int> {
    co_await sleep(d);
    co_return v;
  };
  std::vector<Task<int>> tasks;
  tasks.push_back(slow(1, 3s));
  tasks.push_back(slow(2, 1s));
  tasks.push_back(slow(3, 2s));
  auto handle = spawn(runtime.ui(), join_all(std::move(tasks)));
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
    EXPECT_EQ(alive, 0);
    co_return std::get<2>(r);
  };
  auto handle = spawn(runtime.workers(), race());
  while (!handle.ended()) std::this_thread::yield();
  EXPECT_EQ(handle.take(), 7);
}

}  // namespace
}  // namespace kestrune::rt
