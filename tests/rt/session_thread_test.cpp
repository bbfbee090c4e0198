#include "rt/session_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>

#include "rt/clock.hpp"
#include "rt/runtime.hpp"

namespace kestrune::rt {
namespace {

using namespace std::chrono_literals;

class RtSession : public ::testing::Test {
 protected:
  Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
};

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Reports its thread's name, then works until stopped, reporting each step.
Task<void> session_body(Sender<std::string> events) {
  events.send(thread_name());
  for (;;) {
    co_await yield_now();
    co_await sleep(1ms);
    events.send("step");
  }
}

TEST_F(RtSession, RunsOnItsNamedThreadAndStopsOnTheOneShot) {
  auto [events_tx, events] = unbounded<std::string>();
  auto [stop_tx, stop_rx] = oneshot<>();
  SessionThread session("voice-session", session_body(events_tx), std::move(stop_rx));

  auto first = [&]() -> Task<std::optional<std::string>> { co_return co_await events.recv(); };
  EXPECT_EQ(block_on_ui(first()), "voice-session");
  EXPECT_EQ(block_on_ui(first()), "step");

  stop_tx.send();
  session.join();
  EXPECT_TRUE(session.finished());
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
    session.join();
    EXPECT_TRUE(session.finished());
  }

  auto short_main = []() -> Task<void> { co_return; };
  SessionThread quick("listen-party", short_main());
  quick.join();
  EXPECT_TRUE(quick.finished());
}

}  // namespace
}  // namespace kestrune::rt
