// Screens build their records with designated initializers; the runtime's
// records must take them without a -Wextra warning.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

// Signals, memos and effects without components.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ui/reactive.hpp"

namespace ui = kestrune::ui;

namespace {

// Counts runs of a tracked function, the way a component render observes.
struct Probe final : ui::detail::Observer {
  // Runs the body at once, so a probe is already subscribed when its constructor returns. The
  // count is set to 0 before that, as member initializers come before the constructor's body.
  explicit Probe(ui::Runtime& rt, std::function<void()> body) : Observer(rt), body(std::move(body)) { run(); }
  // Only counts. Nothing runs the body again by itself, so a test that wants fresh subscriptions
  // calls run().
  void invalidate() override { ++invalidations; }
  void run() {
    // Must live until the body returns: the tracked reads made meanwhile are recorded for this
    // observer.
    Run r(*this);
    body();
  }
  std::function<void()> body;
  int invalidations = 0;
};

TEST(Signal, TrackedReadSubscribesAndPeekDoesNot) {
  // create_signal takes no runtime argument, so one has to exist before the first signal is made.
  ui::Runtime rt;
  auto a = ui::create_signal(1);
  auto b = ui::create_signal(10);
  Probe probe(rt, [&] {
    (void)a.get();
    (void)b.peek();
  });
  b.set(11);
  EXPECT_EQ(probe.invalidations, 0);
  a.set(2);
  EXPECT_EQ(probe.invalidations, 1);
  // Every write notifies, even of an equal value.
  a.set(2);
  EXPECT_EQ(probe.invalidations, 2);
}

TEST(Signal, ARunDropsSubscriptionsOfThePreviousRun) {
  ui::Runtime rt;
  auto which = ui::create_signal(true);
  auto a = ui::create_signal(0);
  auto b = ui::create_signal(0);
  Probe probe(rt, [&] { (void)(which.get() ? a.get() : b.get()); });
  which.set(false);
  // The write only invalidated the probe, which still depends on a. Running again reads which and
  // b, and the subscription to a goes.
  probe.run();
  // Writing which has already counted once, so the count restarts before a and b are tried.
  probe.invalidations = 0;
  a.set(1);
  EXPECT_EQ(probe.invalidations, 0);
  b.set(1);
  EXPECT_EQ(probe.invalidations, 1);
}

TEST(Signal, WriteGuardNotifiesOnceWhenItEnds) {
  ui::Runtime rt;
  auto list = ui::create_signal(std::vector<int>{});
  Probe probe(rt, [&] { (void)list.read(); });
  {
    // The guard notifies when it is destroyed at the closing brace, so two pushes make one
    // notification and none while it lives.
    auto w = list.write();
    w->push_back(1);
    w->push_back(2);
    EXPECT_EQ(probe.invalidations, 0);
  }
  EXPECT_EQ(probe.invalidations, 1);
  EXPECT_EQ(list.peek().size(), 2u);
}

TEST(Signal, ClearingSetsEachToItsEmptyValueAndTellsItsReaders) {
  ui::Runtime rt;
  auto flag = ui::create_signal(true);
  auto count = ui::create_signal(7);
  auto pick = ui::create_signal(std::optional<int>(3));
  Probe probe(rt, [&] { (void)flag.get(), (void)count.get(), (void)pick.get(); });
  ui::clear_signals(flag, count, pick);
  EXPECT_FALSE(flag.peek());
  EXPECT_EQ(count.peek(), 0);
  EXPECT_EQ(pick.peek(), std::nullopt);
  // Each cleared signal notifies for itself: three signals give three invalidations, not one for
  // the whole call.
  EXPECT_EQ(probe.invalidations, 3);
}

TEST(Signal, HandlesCompareByIdentityNotValue) {
  ui::Runtime rt;
  auto a = ui::create_signal(5);
  auto b = ui::create_signal(5);
  // Copying a handle makes a second name for the same signal, so the write through a2 shows
  // through a.
  auto a2 = a;
  EXPECT_EQ(a, a2);
  EXPECT_NE(a, b);
  a2.set(6);
  EXPECT_EQ(a.peek(), 6);
}

TEST(Signal, UseAfterItsScopeEndedThrowsAndTheSlotIsNotConfused) {
  ui::Runtime rt;
  ui::Signal<int> stale;
  {
    ui::Scope scope(rt, &rt.root_scope());
    // Makes the inner scope current, so the signal created next belongs to it and ends with it.
    // Being declared after the scope, it is left first.
    ui::Scope::Enter enter(scope);
    stale = ui::create_signal(1);
  }
  auto fresh = ui::create_signal(2);  // may reuse the freed slot
  EXPECT_FALSE(stale.valid());
  EXPECT_THROW((void)stale.peek(), std::logic_error);
  EXPECT_THROW(stale.set(3), std::logic_error);
  EXPECT_EQ(fresh.peek(), 2);
  EXPECT_NE(stale, fresh);
}

#ifdef NDEBUG
TEST(Signal, OffTheUiThreadEveryUseThrows) {
  ui::Runtime rt;
  auto s = ui::create_signal(1);
  bool threw = false;
  // The exception must be caught inside the thread, since one that leaves a thread's function ends
  // the process. join() makes it certain that threw is written before it is read.
  std::thread([&] {
    try {
      (void)s.peek();
    } catch (const std::logic_error&) {
      threw = true;
    }
  }).join();
  EXPECT_TRUE(threw);
}
#else
// An exception thrown on another thread would end in a task or thread that
// nobody watches: debug builds stop right there and say what happened.
TEST(SignalDeathTest, OffTheUiThreadEveryUseAborts) {
  struct Case {
    const char* use;
    std::function<void(ui::Signal<int>)> touch;
  };
  const std::vector<Case> cases = {
      {"signal read", [](ui::Signal<int> s) { (void)s.get(); }},
      {"signal peek", [](ui::Signal<int> s) { (void)s.peek(); }},
      {"signal write", [](ui::Signal<int> s) { s.set(2); }},
      {"signal mutation", [](ui::Signal<int> s) { s.update([](int& v) { ++v; }); }},
      {"signal creation", [](ui::Signal<int>) { (void)ui::create_signal(3); }},
      {"memo read", [](ui::Signal<int>) { (void)ui::Memo<int>().get(); }},
  };
  for (const Case& c : cases) {
    // The statement runs in a child process that is expected to die, so the runtime, signal and
    // thread are made inside it. The pattern is matched against what the child writes to stderr.
    EXPECT_DEATH(
        {
          ui::Runtime rt;
          auto s = ui::create_signal(1);
          std::thread([&] { c.touch(s); }).join();
        },
        std::string("ui: ") + c.use + " off the UI thread")
        << c.use;
  }
}

// A write guard taken on the UI thread and ended elsewhere would notify
// subscribers from the wrong thread.
TEST(SignalDeathTest, WriteGuardEndingOffTheUiThreadAborts) {
  // The optional lets the other thread end a guard that was taken here: reset() destroys it there,
  // and the notification would follow from that thread.
  EXPECT_DEATH(
      {
        ui::Runtime rt;
        auto s = ui::create_signal(1);
        std::optional<ui::WriteGuard<int> > guard;
        guard.emplace(s.write());
        **guard = 2;
        std::thread([&] { guard.reset(); }).join();
      },
      "ui: signal mutation ending off the UI thread");
}
#endif

TEST(Scope, CleanupsRunLastFirstWhileValuesStillLive) {
  ui::Runtime rt;
  std::vector<int> order;
  {
    ui::Scope scope(rt, &rt.root_scope());
    ui::Scope::Enter enter(scope);
    auto s = ui::create_signal(7);
    scope.on_cleanup([&order] { order.push_back(1); });
    scope.on_cleanup([&order, s] { order.push_back(s.peek()); });
  }
  // The cleanup added last runs first and can still read the signal, giving 7, then the earlier
  // one adds 1.
  EXPECT_EQ(order, (std::vector<int>{7, 1}));
}

TEST(Memo, RecomputesLazilyAndNotifiesOnlyOnChange) {
  ui::Runtime rt;
  auto n = ui::create_signal(3);
  int computed = 0;
  auto parity = ui::create_memo([&] {
    ++computed;
    return n.get() % 2;
  });
  // Creating the memo computes it once, before anything reads it.
  EXPECT_EQ(computed, 1);
  Probe probe(rt, [&] { (void)parity.get(); });
  n.set(5);  // same parity
  rt.flush_memos();
  // From 3 to 5 the memo computes again, but the result stays 1, so its readers hear nothing.
  EXPECT_EQ(computed, 2);
  EXPECT_EQ(probe.invalidations, 0);
  n.set(6);
  // A read before the flush already sees the new value.
  EXPECT_EQ(parity.peek(), 0);
  rt.flush_memos();
  // From 5 to 6 the result goes from 1 to 0. The early peek() took the new value, yet the flush
  // still notifies the probe, once.
  EXPECT_EQ(probe.invalidations, 1);
}

TEST(Memo, ChainsOfMemosSettleInOneFlush) {
  ui::Runtime rt;
  auto n = ui::create_signal(1);
  auto doubled = ui::create_memo([&] { return n.get() * 2; });
  auto plus_one = ui::create_memo([&] { return doubled.get() + 1; });
  n.set(4);
  rt.flush_memos();
  // The write of 4 passes through both memos: 4 * 2 is 8, and 8 + 1 is 9.
  EXPECT_EQ(plus_one.peek(), 9);
}

TEST(Effect, RunsQueuedThenReRunsWhenWhatItReadChanges) {
  ui::Runtime rt;
  auto n = ui::create_signal(0);
  std::vector<int> seen;
  ui::Effect e([&] { seen.push_back(n.get()); });
  EXPECT_TRUE(seen.empty());  // not before the flush
  // The first run is what subscribes the effect to n; the writes that follow can queue it only
  // because of this.
  rt.run_effects();
  n.set(1);
  n.set(2);  // two writes, one re-run
  rt.run_effects();
  // The re-run reads n when it runs, not when it was queued, so the value 1 in between is never
  // seen.
  EXPECT_EQ(seen, (std::vector<int>{0, 2}));
}

TEST(Effect, UntrackedReadsDoNotReRun) {
  ui::Runtime rt;
  auto n = ui::create_signal(0);
  int runs = 0;
  ui::Effect e([&] {
    ++runs;
    (void)ui::untrack([&] { return n.get(); });
  });
  rt.run_effects();
  n.set(1);
  rt.run_effects();
  // The one run is the initial one: even a get() leaves no subscription when it is made inside
  // untrack.
  EXPECT_EQ(runs, 1);
}

}  // namespace
