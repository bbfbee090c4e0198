// A GLib main loop on a thread of its own: where each part runs, the order
// of the parts, and which threads the program's quit ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rt/glib_loop.hpp"
#include "rt/owned_thread.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// What ran, in order, and on which thread with which default context.
struct Trace {
  std::mutex mutex;
  std::vector<std::string> steps;
  std::vector<std::thread::id> threads;
  std::vector<GMainContext*> contexts;
  void note(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
    threads.push_back(std::this_thread::get_id());
    contexts.push_back(g_main_context_get_thread_default());
  }
};

TEST(GlibLoopThread, EachPartRunsOnTheLoopsThreadWithItsContextCurrent) {
  Trace trace;
  GMainContext* context = nullptr;
  {
    rt::GlibLoopThread loop(
        "glib-loop-test",
        [&] {
          trace.note("setup");
          return true;
        },
        [&] { trace.note("teardown"); });
    EXPECT_TRUE(loop.started());
    context = loop.context();
    {
      std::lock_guard lock(trace.mutex);
      EXPECT_EQ(trace.steps, std::vector<std::string>{"setup"})
          << "setup is done when the constructor returns";
    }
    std::promise<void> ran;
    loop.invoke([&] {
      trace.note("invoked");
      ran.set_value();
    });
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  }
  EXPECT_EQ(trace.steps, (std::vector<std::string>{"setup", "invoked", "teardown"}));
  for (std::size_t i = 0; i < trace.steps.size(); ++i) {
    EXPECT_EQ(trace.threads[i], trace.threads[0]) << trace.steps[i];
    EXPECT_NE(trace.threads[i], std::this_thread::get_id()) << trace.steps[i];
    EXPECT_EQ(trace.contexts[i], context) << trace.steps[i];
  }
}

TEST(GlibLoopThread, ASetupThatFailsRunsNoLoopButStillTearsDown) {
  Trace trace;
  rt::GlibLoopThread loop(
      "glib-loop-test", [&] { return false; }, [&] { trace.note("teardown"); });
  EXPECT_FALSE(loop.started());
  loop.stop();  // returns: no loop waits for a quit
  EXPECT_EQ(trace.steps, std::vector<std::string>{"teardown"});
  loop.invoke([&] { trace.note("late"); });  // dropped unrun, never a crash
  loop.stop();
  EXPECT_EQ(trace.steps, std::vector<std::string>{"teardown"});
}

// The program's loops end with quit; a test's stand-in for another process
// goes on serving until its owner drops it.
TEST(GlibLoopThread, QuitEndsTheListedLoopsOnly) {
  Trace trace;
  rt::GlibLoopThread program(
      "glib-listed", [] { return true; }, [&] { trace.note("program ended"); });
  rt::GlibLoopThread peer(
      "glib-unlisted", [] { return true; }, [&] { trace.note("peer ended"); },
      rt::GlibLoopThread::Listed::no);
  const auto names = rt::running_thread_names();
  EXPECT_NE(std::ranges::find(names, "glib-listed"), names.end());
  EXPECT_EQ(std::ranges::find(names, "glib-unlisted"), names.end());

  const auto late = rt::stop_all_threads(std::chrono::steady_clock::now() + 5s);
  EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
  {
    std::lock_guard lock(trace.mutex);
    EXPECT_EQ(trace.steps, std::vector<std::string>{"program ended"});
  }
  std::promise<void> served;
  peer.invoke([&] { served.set_value(); });
  EXPECT_EQ(served.get_future().wait_for(5s), std::future_status::ready) << "the peer still serves";
}

}  // namespace
}  // namespace kestrune::testing
