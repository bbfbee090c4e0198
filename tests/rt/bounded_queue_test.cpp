// The bounded queue between tasks and blocking workers, bounded by
// bytes as well as by count: what a sender may queue, and that both kinds of
// waiting senders resume once the receiver takes.

#include "rt/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rt/runtime.hpp"

namespace kestrune::rt {
namespace {

using Sent = BoundedSender<std::string>::TrySend;

TEST(BoundedQueue, ByteBoundAndCountBoundBothHold) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t bytes;
    std::vector<std::size_t> sizes;
    std::vector<Sent> expected;
  };
  // In the first row 600 + 400 reaches the bound of 1000 exactly, so one more byte is refused. In
  // the second, 600 + 401 would be 1001; the refused value leaves nothing behind, and 399 still
  // fits at 999. A value above the whole bound is let in when the queue is empty, since it could
  // otherwise never be sent.
  const Case cases[] = {
      {"up to the byte bound", 256, 1000, {600, 400, 1}, {Sent::Sent, Sent::Sent, Sent::Full}},
      {"one more byte is too many", 256, 1000, {600, 401, 399}, {Sent::Sent, Sent::Full, Sent::Sent}},
      {"a huge value enters an empty queue only", 256, 1000, {5000, 1}, {Sent::Sent, Sent::Full}},
      {"empty values count against the count", 2, 1000, {0, 0, 0}, {Sent::Sent, Sent::Sent, Sent::Full}},
      {"the count bound still holds", 2, 1000, {1, 1, 1}, {Sent::Sent, Sent::Sent, Sent::Full}},
  };
  for (const auto& c : cases) {
    auto q = bounded<std::string>(c.count, c.bytes);
    std::vector<Sent> got;
    for (auto size : c.sizes) got.push_back(q.first.try_send(std::string(size, 'x')));
    EXPECT_EQ(got, c.expected) << c.name;
  }

  // Taking a value makes its bytes free again.
  auto q = bounded<std::string>(256, 1000);
  // 900 + 200 would exceed 1000; once the first value is taken, the same 200 bytes fit.
  ASSERT_EQ(q.first.try_send(std::string(900, 'a')), Sent::Sent);
  ASSERT_EQ(q.first.try_send(std::string(200, 'b')), Sent::Full);
  ASSERT_EQ(q.second.try_recv(), std::string(900, 'a'));
  EXPECT_EQ(q.first.try_send(std::string(200, 'b')), Sent::Sent);
  // Without a byte bound only the count counts.
  auto counted = bounded<std::string>(2);
  EXPECT_EQ(counted.first.try_send(std::string(1 << 20, 'x')), Sent::Sent);
  EXPECT_EQ(counted.first.try_send(std::string(1 << 20, 'x')), Sent::Sent);
}

TEST(BoundedQueue, SendersWaitingForBytesResumeInOrder) {
  rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  auto q = bounded<std::string>(256, 1000);
  // The thread owns the only sender, so the queue closes when the thread ends, and that is what
  // ends the receiving loop below.
  std::thread worker([tx = std::move(q.first)]() mutable {
    // Two values of 600 bytes exceed 1000, so each send after the first has to wait until the
    // receiver has taken the value before it.
    for (char c : std::string("abcd")) EXPECT_TRUE(tx.send_blocking(std::string(600, c)));
  });
  std::string order;
  while (auto v = q.second.recv_blocking()) order.push_back(v->front());
  worker.join();
  EXPECT_EQ(order, "abcd");

  auto [tx, rx] = bounded<std::string>(256, 1000);
  // The ends are passed as parameters, not captured: a coroutine frame keeps its parameters, while
  // captures stay in the lambda object. The sender is thus destroyed with the task, which ends the
  // receiver's loop.
  auto sender = [](BoundedSender<std::string> out) -> rt::Task<bool> {
    for (char c : std::string("efgh"))
      if (!co_await out.send(std::string(600, c))) co_return false;
    co_return true;
  };
  auto receiver = [](BoundedReceiver<std::string> in) -> rt::Task<std::string> {
    std::string got;
    while (auto v = co_await in.recv()) got.push_back(v->front());
    co_return got;
  };
  auto sending = rt::spawn(sender(std::move(tx)));
  EXPECT_EQ(rt::block_on_ui(receiver(std::move(rx))), "efgh");
  // The receiver finishing does not mean that the sending task has been seen to end, so the loop
  // runs on until take() has a result.
  ASSERT_TRUE(rt::run_ui_until([&] { return sending.ended(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(sending.take());
}

}  // namespace
}  // namespace kestrune::rt
