/*
 * Coroutines run here on session threads, each with a name and an io context of its own, and the
 * tests check what ends them: the stop one-shot, the loss of its sender, or the end of the main
 * task. The bodies report through unbounded channels that the test reads with block_on_ui, so a
 * read also waits until the session has got that far. Checks that nothing runs any more, or that a
 * frame is gone, come after a join.
 */
#include "rt/session_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"

namespace kestrune::rt {
namespace {

using namespace std::chrono_literals;

class RtSession : public ::testing::Test {
 protected:
  Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
};

// Linux keeps 15 characters and a closing zero, so a longer name comes back cut.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Reports its thread's name, then works until stopped, reporting each step.
Task<void> session_body(Sender<std::string> events) {
  events.send(thread_name());
  for (;;) {
    // Each round waits once in the loop's queue and once on a timer, so a stop may land in either
    // kind of wait.
    co_await yield_now();
    co_await sleep(1ms);
    events.send("step");
  }
}

TEST_F(RtSession, RunsOnItsNamedThreadAndStopsOnTheOneShot) {
  auto [events_tx, events] = unbounded<std::string>();
  auto [stop_tx, stop_rx] = oneshot<>();
  SessionThread session("voice-session", session_body(events_tx), std::move(stop_rx));

  // Takes the next event at each call, so the second call gives the first "step".
  auto first = [&]() -> Task<std::optional<std::string>> { co_return co_await events.recv(); };
  EXPECT_EQ(block_on_ui(first()), "voice-session");
  EXPECT_EQ(block_on_ui(first()), "step");

  stop_tx.send();
  session.join();
  EXPECT_TRUE(session.finished());
  // Clears the steps sent before the stop took hold. The 5 ms pause is five times the body's
  // sleep, enough for a session still running to send another.
  while (events.try_recv()) {
  }
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(events.try_recv(), std::nullopt) << "nothing runs after the stop";
}

TEST_F(RtSession, EndsWhenTheStopSenderGoesAwayOrTheMainTaskEnds) {
  auto [events_tx, events] = unbounded<std::string>();
  {
    auto [stop_tx, stop_rx] = oneshot<>();
    SessionThread session("screenshare-send-long-name", session_body(events_tx), std::move(stop_rx));
    auto first = [&]() -> Task<std::optional<std::string>> { co_return co_await events.recv(); };
    EXPECT_EQ(block_on_ui(first()), "screenshare-sen") << "cut to what Linux keeps";
    { auto dropped = std::move(stop_tx); }
    // The sender died with the inner block above, unsent, so this join returns because its loss
    // counts as a stop.
    session.join();
    EXPECT_TRUE(session.finished());
  }

  auto short_main = []() -> Task<void> { co_return; };
  // Started without a one-shot: the end of its main task is what ends the thread.
  SessionThread quick("listen-party", short_main());
  quick.join();
  EXPECT_TRUE(quick.finished());
}

// Reports the context its sockets and timers would use, whether a timeout
// over a wait that never ends fires on that context, then sleeps for good.
Task<void> context_body(Sender<const void*> contexts, Sender<bool> timed_out) {
  contexts.send(&local_io_context());
  // never() gives no result, so a failed Result here means that the 5 ms timer fired.
  auto r = co_await timeout(5ms, never());
  timed_out.send(!r.has_value());
  // Leaves a long timer pending for the stop to interrupt.
  co_await sleep(1h);
}

TEST_F(RtSession, ItsTasksTimersAndSocketsUseItsOwnContext) {
  auto [contexts_tx, contexts] = unbounded<const void*>();
  auto [timed_out_tx, timed_out] = unbounded<bool>();
  auto [stop_tx, stop_rx] = oneshot<>();
  // Held by pointer so that reset() can destroy it inside the timed stretch.
  auto session = std::make_unique<SessionThread>("file-transfer", context_body(contexts_tx, timed_out_tx),
                                                 std::move(stop_rx));

  auto context = [&]() -> Task<std::optional<const void*>> { co_return co_await contexts.recv(); };
  EXPECT_EQ(block_on_ui(context()), static_cast<const void*>(&session->io_context()));
  auto fired = [&]() -> Task<std::optional<bool>> { co_return co_await timed_out.recv(); };
  EXPECT_EQ(block_on_ui(fired()), true)
      << "the timer fires on the session's context; the endless wait is dropped";

  auto ui = [&]() -> Task<const void*> { co_return &local_io_context(); };
  EXPECT_EQ(block_on_ui(ui()), static_cast<const void*>(&runtime.io_context()))
      << "elsewhere: the worker pool's";

  // Stopped in the middle of a sleep: the pending timer goes with the session's context.
  const auto stopped_at = std::chrono::steady_clock::now();
  stop_tx.send();
  session->join();
  EXPECT_TRUE(session->finished());
  session.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s);
}

// Holds `token` in its frame, works a while, then reports and ends.
Task<void> owned_body(std::shared_ptr<int> token, Sender<int> done) {
  // Keeps the sessions busy when join_all is called, so its return shows that it waited.
  co_await sleep(20ms);
  done.send(*token);
}

TEST_F(RtSession, SessionThreadsJoinsEverySessionItStartedAndTheirFramesAreGone) {
  SessionThreads threads;
  auto token = std::make_shared<int>(3);
  auto [done_tx, done] = unbounded<int>();
  for (int i = 0; i < 3; ++i) threads.start("voice-session", owned_body(std::make_shared<int>(i), done_tx));
  threads.start("mic-test", owned_body(token, done_tx));
  threads.join_all();
  // The 1 is the test's own reference; a surviving frame would make it 2.
  EXPECT_EQ(token.use_count(), 1) << "the session's frame went with its thread";
  std::vector<int> seen;
  while (auto value = done.try_recv()) seen.push_back(*value);
  // The threads finish in no fixed order. 0, 1 and 2 come from the loop, 3 from `token`.
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3})) << "every session ran to its end before join_all returned";

  // Finished threads are dropped on the next start; the registry goes on.
  threads.start("file-transfer", owned_body(token, done_tx));
  threads.join_all();
  EXPECT_EQ(done.try_recv(), 3);
  threads.join_all();  // nothing left: returns at once
}

}  // namespace
}  // namespace kestrune::rt
