#include "rt/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rt/runtime.hpp"

namespace kestrune::rt {
namespace {

using namespace std::chrono_literals;

class RtChannel : public ::testing::Test {
 protected:
  Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
};

TEST_F(RtChannel, UnboundedCarriesEveryValueFromManyThreadsInEachSendersOrder) {
  auto [tx, rx] = unbounded<std::pair<int, int>>();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, tx = tx] {
      for (int i = 0; i < kEach; ++i) tx.send({t, i});
    });
  { auto dropped = std::move(tx); }

  auto collect = [&]() -> Task<std::vector<int>> {
    std::vector<int> next(kThreads, 0);
    while (auto v = co_await rx.recv()) {
      EXPECT_EQ(v->second, next[v->first]) << "out of order from sender " << v->first;
      ++next[v->first];
    }
    co_return next;  // ends only once every sender is gone
  };
  EXPECT_EQ(block_on_ui(collect()), std::vector<int>(kThreads, kEach));
}

TEST_F(RtChannel, UnboundedEdges) {
  auto [tx, rx] = unbounded<std::string>();
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_TRUE(tx.send("a"));
  auto copy = tx;
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), "a");

  // The receiver still waits while a copy of the sender lives.
  auto receive = [&]() -> Task<std::optional<std::string>> { co_return co_await rx.recv(); };
  auto pending = spawn(runtime.ui(), receive());
  run_until_idle();
  EXPECT_FALSE(pending.ended());
  { auto last = std::move(copy); }
  ASSERT_TRUE(run_ui_until([&] { return pending.ended(); }, 5s));
  EXPECT_EQ(pending.take(), std::nullopt);

  auto [tx2, rx2] = unbounded<int>();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(1));
  EXPECT_TRUE(tx2.is_closed());
}

}  // namespace
}  // namespace kestrune::rt
