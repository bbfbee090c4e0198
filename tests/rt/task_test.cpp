/*
 * These tests pin down the life of a task: how its value or exception reaches whoever awaits it,
 * which thread it resumes on, and when its frame goes after a cancel. Tasks on runtime.ui() move
 * while the test turns the main loop through block_on_ui, run_ui_until or run_until_idle; those on
 * runtime.workers() run by themselves, so the tests poll atomics for them. An Alive guard shows
 * whether a frame still exists, a step counter whether it still runs. Dropping a handle or a Scope
 * cancels its tasks, while a detached task goes on until it ends or the runtime is destroyed.
 */
#include "rt/task.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "alive.hpp"
#include "rt/after_idle.hpp"
#include "rt/asio.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"

namespace kestrune::rt {
namespace {

using namespace std::chrono_literals;

class RtTask : public ::testing::Test {
 protected:
  Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  std::thread::id main_thread = std::this_thread::get_id();
};

Task<int> add_later(int a, int b) {
  co_await yield_now();
  co_return a + b;
}

Task<int> nested_sum() {
  // 1 + 2 gives 3, then 3 + 10 gives the 13 the test expects; each call is suspended once on the
  // way.
  int x = co_await add_later(1, 2);
  int y = co_await add_later(x, 10);
  co_return y;
}

Task<void> fail_after_yield() {
  co_await yield_now();
  throw std::runtime_error("boom");
}

TEST_F(RtTask, NestedTasksGiveTheirValuesAndExceptionsReachTheJoiner) {
  EXPECT_EQ(block_on_ui(nested_sum()), 13);
  EXPECT_THROW(block_on_ui(fail_after_yield()), std::runtime_error);

  auto joined = block_on_ui([]() -> Task<std::string> {
    auto handle = spawn(fail_after_yield());
    try {
      // Awaiting the handle rethrows what the task threw, so a joiner can catch it like a local
      // exception.
      co_await handle;
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  }());
  EXPECT_EQ(joined, "boom");
}

TEST_F(RtTask, UiTaskResumesOnTheMainThreadAfterWorkElsewhere) {
  std::atomic<std::thread::id> completion_thread{};
  // An unnamed lambda with captures works here because block_on_ui runs the task to its end within
  // this full expression, while the closure still lives.
  auto resumed_on = block_on_ui([&]() -> Task<std::vector<std::thread::id>> {
    std::vector<std::thread::id> seen;
    // The timer completes on the worker pool's context, yet the await has to bring the task back
    // to the main thread. The blocking call and the worker task below check the same for the other
    // ways off it.
    boost::asio::steady_timer timer(Runtime::current().io_context(), 5ms);
    boost::system::error_code ec = co_await timer.async_wait(use_task);
    EXPECT_FALSE(ec);
    seen.push_back(std::this_thread::get_id());

    auto blocking_thread = co_await spawn_blocking([] { return std::this_thread::get_id(); });
    completion_thread = blocking_thread;
    seen.push_back(std::this_thread::get_id());

    // This closure captures nothing, so it may be gone before the worker runs the task.
    auto on_worker = spawn(Runtime::current().workers(), []() -> Task<std::thread::id> {
      co_await yield_now();
      co_return std::this_thread::get_id();
    }());
    auto worker_thread = co_await on_worker;
    EXPECT_NE(worker_thread, std::this_thread::get_id());
    seen.push_back(std::this_thread::get_id());
    co_return seen;
  }());
  // Shows that work really left the main thread; without a switch the loop below would pass
  // trivially.
  EXPECT_NE(completion_thread.load(), main_thread);
  for (auto id : resumed_on) EXPECT_EQ(id, main_thread);
}

TEST_F(RtTask, CancelDestroysTheFrameAndWithdrawsPendingIo) {
  boost::asio::steady_timer timer(runtime.io_context(), 1h);
  std::atomic<int> alive = 0;
  std::atomic<bool> resumed = false;
  // Coroutine lambdas are named: a spawned task outlives the full expression.
  auto body = [&]() -> Task<void> {
    Alive guard(alive);
    co_await timer.async_wait(use_task);
    resumed = true;
  };
  auto handle = spawn(runtime.ui(), body());
  ASSERT_TRUE(run_ui_until([&] { return alive == 1; }, 5s));

  handle.cancel();
  EXPECT_EQ(alive, 0) << "the frame goes at once when cancelled on its own thread";
  EXPECT_TRUE(handle.ended());
  // ended() covers a cancelled task as well, finished() does not.
  EXPECT_FALSE(handle.finished());

  // The wait was withdrawn from the timer by the cancel itself: a cancel() on
  // the timer's own threads finds nothing left to abort. The probe's answer
  // is awaited, not slept on, so a loaded machine cannot skip the check.
  std::atomic<int> still_waiting = -1;
  // cancel() returns the number of waits it aborted, 0 or more, so -1 can stand for no answer yet.
  boost::asio::post(runtime.io_context(), [&] { still_waiting = static_cast<int>(timer.cancel()); });
  while (still_waiting == -1) std::this_thread::yield();
  EXPECT_EQ(still_waiting, 0);
  // Gives a resume that was queued in spite of the cancel its chance to show.
  run_until_idle();
  EXPECT_FALSE(resumed);
}

TEST_F(RtTask, NoCodeRunsAfterCancelEvenWhenTheIoCompletesLater) {
  std::atomic<bool> resumed = false;
  auto body = [&]() -> Task<void> {
    boost::asio::steady_timer timer(Runtime::current().io_context(), 10ms);
    co_await timer.async_wait(use_task);
    resumed = true;
  };
  {
    auto handle = spawn(runtime.ui(), body());
    // Brings the task to its timer wait, so that the drop cancels a pending operation and not a
    // task that has yet to start.
    run_until_idle();
  }  // dropped: cancelled
  // The predicate stays false, so the loop turns for the full 60 ms, well past the timer's 10 ms.
  run_ui_until([] { return false; }, 60ms);
  EXPECT_FALSE(resumed);
}

TEST_F(RtTask, CancelFromAnotherThreadStopsAWorkerTask) {
  std::atomic<int> steps = 0;
  std::atomic<int> alive = 0;
  auto body = [&]() -> Task<void> {
    Alive guard(alive);
    for (;;) {
      ++steps;
      co_await yield_now();
    }
  };
  auto handle = spawn(runtime.workers(), body());
  while (steps < 100) std::this_thread::yield();
  // From this thread a cancel cannot destroy a frame that a worker may be running. The counters
  // are read once ended() says the worker is through with it.
  handle.cancel();
  while (!handle.ended()) std::this_thread::yield();
  int after = steps;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(steps, after);
  EXPECT_EQ(alive, 0);
  // A cancelled task has no value to give, so take() throws.
  EXPECT_THROW(handle.take(), TaskCancelled);
}

TEST_F(RtTask, DetachedTaskRunsToItsEnd) {
  auto [tx, rx] = unbounded<int>();
  std::atomic<int> got = 0;
  // rx moves into the frame and `got` stays a reference, so a detached task leans on no closure
  // but needs the counter to outlive it.
  auto sum = [](Receiver<int> rx, std::atomic<int>& got) -> Task<void> {
    while (auto v = co_await rx.recv()) got += *v;
  };
  spawn(runtime.ui(), sum(std::move(rx), got)).detach();
  tx.send(2);
  tx.send(3);
  ASSERT_TRUE(run_ui_until([&] { return got == 5; }, 5s));
}

TEST_F(RtTask, DroppedScopeLeavesNoRunningTask) {
  std::atomic<int> alive = 0;
  std::atomic<int> steps = 0;
  auto body = [&]() -> Task<void> {
    Alive guard(alive);
    for (;;) {
      ++steps;
      co_await yield_now();
    }
  };
  {
    Scope scope;
    for (int i = 0; i < 3; ++i) scope.spawn(body());
    // With three on the UI thread and this one on the pool, the expected count is 4.
    scope.spawn(runtime.workers(), body());
    ASSERT_TRUE(run_ui_until([&] { return alive == 4; }, 5s));
    EXPECT_EQ(scope.active(), 4u);
  }
  // The UI tasks went with the scope; the worker task at its next await.
  while (alive != 0) std::this_thread::yield();
  int after = steps;
  // UI tasks move when the loop turns and worker tasks as time passes, so the check allows for
  // both before it compares steps.
  run_until_idle();
  std::this_thread::sleep_for(10ms);
  run_until_idle();
  EXPECT_EQ(steps, after);
}

TEST_F(RtTask, ScopeForgetsEndedTasksAndCancelAllCanBeCalledFromItsOwnTask) {
  Scope scope;
  std::atomic<int> done = 0;
  auto quick = [&]() -> Task<void> {
    ++done;
    co_return;
  };
  // Ended tasks are released at once, also those that end on a worker thread,
  // so a quiet scope after a burst holds nothing.
  std::vector<std::weak_ptr<detail::TaskStateBase>> states;
  for (int i = 0; i < 100; ++i) {
    // Odd numbers go to the workers and even ones to the UI thread, 50 each. A worker task may
    // have ended before adopt sees its handle, and the scope has to release that one too.
    auto handle = spawn(i % 2 ? runtime.workers() : runtime.ui(), quick());
    // A weak pointer watches the state without keeping it alive.
    states.push_back(handle.state());
    scope.adopt(std::move(handle));
  }
  ASSERT_TRUE(run_ui_until([&] { return done == 100; }, 5s));
  // `done` rises inside the body, before the task's state is released, so the release needs a wait
  // of its own.
  ASSERT_TRUE(
      run_ui_until([&] { return std::ranges::all_of(states, [](auto& w) { return w.expired(); }); }, 5s));
  EXPECT_EQ(scope.active(), 0u);

  std::atomic<bool> after_cancel = false;
  auto self_cancelling = [&]() -> Task<void> {
    scope.cancel_all();  // cancels this very task: it goes at its next await
    co_await yield_now();
    after_cancel = true;
  };
  scope.spawn(self_cancelling());
  run_ui_until([] { return false; }, 20ms);
  EXPECT_FALSE(after_cancel);
  EXPECT_EQ(scope.active(), 0u);
}

TEST_F(RtTask, ValueSentAfterCancelledRecvIsNotLost) {
  auto [tx, rx] = unbounded<int>();
  auto receive = [&]() -> Task<std::optional<int>> { co_return co_await rx.recv(); };
  auto waiting = spawn(runtime.ui(), receive());
  // The first receive must be parked in recv before it is cancelled.
  run_until_idle();
  waiting.cancel();
  // If 7 were handed to the cancelled waiter, the second receive would find nothing and
  // block_on_ui would not return.
  tx.send(7);
  EXPECT_EQ(block_on_ui(receive()), 7);
}

TEST_F(RtTask, UiOnlyCodeOffTheMainThreadIsCaught) {
  // The fixture's runtime has already started threads, and a bare fork copies just the calling
  // one. This style runs the test binary afresh for the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_TRUE(is_ui_thread());
  assert_ui_thread();
  EXPECT_DEATH(std::thread([] { assert_ui_thread(); }).join(), "");
}

TEST(RtRuntime, ShutdownDestroysTasksStillWaiting) {
  // The counter, channels and closure are declared outside the runtime's block because the tasks
  // refer to them until the runtime's destructor has destroyed their frames.
  std::atomic<int> alive = 0;
  auto [tx1, rx1] = unbounded<int>();
  auto [tx2, rx2] = unbounded<int>();
  auto waiter = [&alive](Receiver<int>& rx) -> Task<void> {
    Alive guard(alive);
    co_await rx.recv();
  };
  {
    Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
    // Detached, so no handle is left to cancel them and the shutdown has to.
    spawn(runtime.ui(), waiter(rx1)).detach();
    spawn(runtime.workers(), waiter(rx2)).detach();
    ASSERT_TRUE(run_ui_until([&] { return alive == 2; }, 5s));
  }
  EXPECT_EQ(alive, 0);
}

Task<void> steps_aside(std::vector<std::string>* order) {
  order->push_back("burst 1");
  co_await yield_now();
  order->push_back("burst 2");
  co_await after_idle_work();
  order->push_back("burst 3");
}

Task<void> goes_on_after_idle_work(std::vector<std::string>* order) {
  co_await after_idle_work();
  order->push_back("went on");
}

// A UI task that steps aside for idle work goes on only once the idle work
// queued before it (the page's render) has run, where yield_now would go on
// first; cancelled meanwhile, it never goes on.
TEST_F(RtTask, AfterIdleWorkGoesOnOnceTheIdleWorkBeforeItHasRun) {
  std::vector<std::string> order;
  const auto render_later = [&] {
    // `order` goes in as a bare pointer, so it must outlive the source; the test waits for each
    // render before it moves on.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          static_cast<std::vector<std::string>*>(p)->push_back("render");
          // Removes the source after one run; kept, it would add "render" at every idle turn.
          return G_SOURCE_REMOVE;
        },
        &order, nullptr);
  };
  render_later();
  auto stepping = spawn(runtime.ui(), steps_aside(&order));
  ASSERT_TRUE(run_ui_until([&] { return stepping.ended(); }, 5s));
  // "burst 2" comes before "render" because yield_now does not give way to idle work, and "burst
  // 3" after it because after_idle_work does.
  EXPECT_EQ(order, (std::vector<std::string>{"burst 1", "burst 2", "render", "burst 3"}));

  order.clear();
  auto cancelled = spawn(runtime.ui(), goes_on_after_idle_work(&order));
  g_main_context_iteration(nullptr, FALSE);  // the task runs up to its wait, nothing idle yet
  ASSERT_TRUE(order.empty());
  cancelled.cancel();
  // The cancelled wait was queued ahead of this render, so if it still lived, "went on" would turn
  // up in `order` as well.
  render_later();
  ASSERT_TRUE(run_ui_until([&] { return order.size() == 1; }, 5s));
  run_until_idle();
  EXPECT_EQ(order, std::vector<std::string>{"render"});
}

}  // namespace
}  // namespace kestrune::rt
