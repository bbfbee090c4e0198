/*
 * Runs the unbounded, oneshot, watch and broadcast channels between coroutines, the test thread
 * and other threads. Receiving tasks are spawned on the UI loop, which the test drives itself:
 * run_until_idle brings a task to its wait, and run_ui_until gives it a limited time to end. An
 * end of a channel is dropped by moving it into a local of a small block, since the bound names
 * themselves live until the test returns.
 */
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
  // As a fixture member the runtime exists before the test body starts and outlives the channels
  // and task handles declared there.
  Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
};

TEST_F(RtChannel, UnboundedCarriesEveryValueFromManyThreadsInEachSendersOrder) {
  auto [tx, rx] = unbounded<std::pair<int, int>>();
  constexpr int kThreads = 4, kEach = 500;
  // Each thread gets its own copy of the sender and the original is dropped below, so the channel
  // closes when the last thread is done.
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, tx = tx] {
      for (int i = 0; i < kEach; ++i) tx.send({t, i});
    });
  { auto dropped = std::move(tx); }

  auto collect = [&]() -> Task<std::vector<int>> {
    // next[t] is the value due from sender t. Senders may interleave freely, but each one's values
    // must arrive as 0, 1, 2 and so on, which leaves every entry at 500.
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
  // Lets the task reach recv(), so that "not ended" means it is waiting and not merely unstarted.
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

// Without a type argument the oneshot carries only a std::monostate, so the optional tells a
// signal from a sender that went away. The receiver is taken by reference and must outlive the
// task.
Task<std::optional<std::monostate>> receive_signal(OneshotReceiver<>& r) { co_return co_await r.recv(); }

TEST_F(RtChannel, OneshotDeliversOnceOrTellsTheSenderWentAway) {
  auto [tx, rx] = oneshot<std::string>();
  auto receive = [](OneshotReceiver<std::string>& r) -> Task<std::optional<std::string>> {
    co_return co_await r.recv();
  };
  auto pending = spawn(runtime.ui(), receive(rx));
  run_until_idle();
  // The value is sent from another thread and that thread is joined before the loop runs again, so
  // the wake-up must not get lost in between. The first send uses up the channel, and the second
  // reports false.
  std::jthread sender([tx = std::move(tx)]() mutable {
    EXPECT_TRUE(tx.send("ready"));
    EXPECT_FALSE(tx.send("again"));
  });
  sender.join();
  ASSERT_TRUE(run_ui_until([&] { return pending.ended(); }, 5s));
  EXPECT_EQ(pending.take(), "ready");
  EXPECT_TRUE(rx.is_terminated());

  auto [tx2, rx2] = oneshot<>();
  { auto gone = std::move(tx2); }
  EXPECT_EQ(block_on_ui(receive_signal(rx2)), std::nullopt);
}

TEST_F(RtChannel, WatchDeliversOnlyTheNewestValue) {
  auto [tx, rx] = watch<int>(0);
  auto second = tx.subscribe();
  // Nobody reads during these sends, so 5 replaces the values before it.
  for (int v = 1; v <= 5; ++v) tx.send(v);

  auto next_change = [](WatchReceiver<int>& r) -> Task<std::optional<int>> {
    if (!co_await r.changed()) co_return std::nullopt;
    co_return r.borrow();
  };
  EXPECT_EQ(block_on_ui(next_change(rx)), 5);
  EXPECT_FALSE(rx.has_changed()) << "the values before the newest are not delivered later";

  auto waiting = spawn(runtime.ui(), next_change(rx));
  run_until_idle();
  EXPECT_FALSE(waiting.ended());
  // The temporary thread is joined within this statement; the value has gone from 5 to 50 before
  // the loop runs again.
  std::jthread([&tx] { tx.send_modify([](int& v) { v *= 10; }); }).join();
  ASSERT_TRUE(run_ui_until([&] { return waiting.ended(); }, 5s));
  EXPECT_EQ(waiting.take(), 50);

  // Marks 50 as seen. Otherwise the last check would be given 50 as a change instead of the
  // sender's end.
  EXPECT_EQ(second.read_and_mark_seen(), 50);
  { auto gone = std::move(tx); }
  EXPECT_EQ(block_on_ui(next_change(second)), std::nullopt) << "sender gone, nothing newer";
}

TEST_F(RtChannel, BroadcastGivesEveryReceiverEachValueAndCountsWhatALaggardMissed) {
  auto [tx, fast] = broadcast<int>(3);
  auto slow = tx.subscribe();
  auto recv_all = [](BroadcastReceiver<int>& r, int n) -> Task<std::vector<int>> {
    std::vector<int> got;
    for (int i = 0; i < n; ++i) {
      auto v = co_await r.recv();
      // A lag is stored as a negative number, so that it can stand among the values: two missed
      // become -2.
      got.push_back(v ? *v : -static_cast<int>(v.error().missed));
    }
    co_return got;
  };

  auto fast_reader = spawn(runtime.ui(), recv_all(fast, 5));
  for (int v = 1; v <= 5; ++v) {
    EXPECT_EQ(tx.send(v), 2u);
    // Letting the fast reader take each value at once keeps it within the capacity of 3; five
    // sends in a row would make it lag like the slow one.
    run_until_idle();
  }
  ASSERT_TRUE(run_ui_until([&] { return fast_reader.ended(); }, 5s));
  EXPECT_EQ(fast_reader.take(), (std::vector<int>{1, 2, 3, 4, 5}));

  // Capacity 3: the slow receiver lost 1 and 2, is told so, then reads 3, 4, 5.
  EXPECT_EQ(block_on_ui(recv_all(slow, 4)), (std::vector<int>{-2, 3, 4, 5}));
  // While the sender lives, a drained receiver reports empty; after the sender is dropped, a copy
  // at the same place reports closed.
  EXPECT_EQ(slow.try_recv().error().kind, RecvError::Kind::empty);

  auto late = slow;  // a copy reads on from the same place
  { auto gone = std::move(tx); }
  EXPECT_EQ(late.try_recv().error().kind, RecvError::Kind::closed);
}

TEST(RtChannelBlocking, AThreadWaitsForAValueATimeOutOrTheClose) {
  auto [tx, rx] = unbounded<int>();
  // A value queued before the wait, one sent while it waits, then nothing.
  tx.send(1);
  EXPECT_EQ(rx.recv_blocking_for(1s), 1);
  std::jthread late([tx = tx] {
    std::this_thread::sleep_for(30ms);
    tx.send(2);
  });
  EXPECT_EQ(rx.recv_blocking_for(5s), 2);
  const auto start = std::chrono::steady_clock::now();
  // The original sender is still held here, so running out of time counts as empty and not as
  // closed.
  EXPECT_EQ(rx.recv_blocking_for(50ms).error().kind, RecvError::Kind::empty);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // This thread has its own copy of the sender, which must be gone before the channel can close.
  late.join();
  // The last sender going wakes a waiter without a limit; values still queued come first.
  tx.send(3);
  std::jthread closer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(30ms);
    auto gone = std::move(tx);
  });
  EXPECT_EQ(rx.recv_blocking(), 3);
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);
  EXPECT_EQ(rx.recv_blocking_for(1s).error().kind, RecvError::Kind::closed);
}

}  // namespace
}  // namespace kestrune::rt
