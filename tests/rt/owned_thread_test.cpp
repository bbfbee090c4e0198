/*
 * Threads started through spawn_owned, OwnedThread or SessionThreads are listed by name while they
 * run, and stop_all_threads has to end them by a deadline and return the names of those that miss
 * it. Most workers here block on a Gate that their stop function opens, so a worker without that
 * function overstays. The closures share the Gate by shared_ptr, which keeps it alive for as long
 * as a thread or its stop function needs it. The list spans tests, so each one ends its threads
 * before it returns.
 */
#include "rt/owned_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "rt/runtime.hpp"
#include "rt/session_thread.hpp"

namespace kestrune::rt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A worker that blocks until its stop function opens the gate, as a socket
// listener or a device reader does.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate lets an early release count: if the gate is already open, the worker passes
    // straight through.
    cv.wait(lock, [this] { return open; });
  }
  void release() {
    {
      // Setting `open` under the mutex keeps it from falling between the waiter's check and its
      // sleep, which would lose the wake-up.
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

bool is_listed(const std::string& name) {
  auto names = running_thread_names();
  return std::ranges::find(names, name) != names.end();
}

TEST(OwnedThreads, QuitStopsAndJoinsEveryWorkerWithinTheDeadline) {
  auto gate = std::make_shared<Gate>();
  std::atomic<bool> body_done{false};
  std::string seen_name;
  ASSERT_TRUE(spawn_owned(
      "owned-blocking",
      [gate, &body_done, &seen_name] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // A plain string without a lock, because the test reads it after stop_all_threads has
        // joined this thread.
        seen_name = name;
        gate->wait();
        body_done = true;
      },
      [gate] { gate->release(); }));
  EXPECT_TRUE(is_listed("owned-blocking"));

  const auto late = stop_all_threads(Clock::now() + 2s);
  EXPECT_TRUE(late.empty());
  EXPECT_TRUE(body_done);
  EXPECT_EQ(seen_name, "owned-blocking");
  EXPECT_FALSE(is_listed("owned-blocking"));
}

TEST(OwnedThreads, AWorkerThatMissesTheDeadlineIsNamed) {
  auto gate = std::make_shared<Gate>();
  ASSERT_TRUE(spawn_owned("owned-stuck", [gate] { gate->wait(); }));  // no stop function: it hangs
  const auto started = Clock::now();
  const auto late = stop_all_threads(started + 100ms);
  EXPECT_GE(Clock::now() - started, 100ms);
  EXPECT_LT(Clock::now() - started, 1s);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0], "owned-stuck");

  // Opened by hand, since this worker has no stop function; otherwise it would still be listed in
  // later tests.
  gate->release();
  EXPECT_TRUE(stop_all_threads(Clock::now() + 2s).empty()) << "a later call waits for it again";
}

TEST(OwnedThreads, AnOwnerJoinsItsOwnThreadAndQuitStillStopsIt) {
  auto gate = std::make_shared<Gate>();
  OwnedThread reader(
      "owned-reader", [gate] { gate->wait(); }, [gate] { gate->release(); });
  EXPECT_TRUE(is_listed("owned-reader"));
  // A join that runs out of time leaves the thread running and the owner able to join again below.
  EXPECT_FALSE(reader.join_until(Clock::now() + 20ms));
  EXPECT_TRUE(stop_all_threads(Clock::now() + 2s).empty());
  EXPECT_TRUE(reader.finished());
  reader.join();
  EXPECT_FALSE(reader.joinable());
}

TEST(OwnedThreads, DroppingTheOwnerStopsAndJoins) {
  auto gate = std::make_shared<Gate>();
  std::atomic<bool> done{false};
  {
    // The block ends with the gate shut, so the destructor must call the stop function before it
    // joins or it would wait for ever.
    OwnedThread worker(
        "owned-dropped",
        [gate, &done] {
          gate->wait();
          done = true;
        },
        [gate] { gate->release(); });
  }
  EXPECT_TRUE(done);
  EXPECT_FALSE(is_listed("owned-dropped"));
}

Task<void> run_forever() {
  for (;;) co_await never();
}

TEST(OwnedThreads, QuitStopsSessionThreadsToo) {
  Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  SessionThreads sessions;
  sessions.start("quit-session", run_forever());
  EXPECT_TRUE(is_listed("quit-session"));
  EXPECT_TRUE(stop_all_threads(Clock::now() + 2s).empty());
  sessions.join_all();
  EXPECT_FALSE(is_listed("quit-session"));
}

}  // namespace
}  // namespace kestrune::rt
