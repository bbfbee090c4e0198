#pragma once
// Time for the whole program goes through one injectable clock, so that rules
// about 60 s or 24 h are tested in microseconds with a FakeClock.
//
//   co_await rt::sleep(2s);
//   rt::Interval tick = rt::interval(30s);  for (;;) { co_await tick.tick(); ... }
//
// Tests: rt::FakeClock clock; rt::ClockOverride use(clock); clock.advance(24h);

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "rt/task.hpp"

namespace kestrune::rt {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  using TimerId = std::uint64_t;
  using Fire = std::move_only_function<void()>;

  virtual ~Clock() = default;
  // Monotonic time: never jumps, stands still while the machine sleeps.
  [[nodiscard]] virtual Instant now() const = 0;
  // Wall-clock time: jumps with the system clock and across sleep (the wake
  // detector compares the two).
  [[nodiscard]] virtual WallTime wall_now() const = 0;

  // Calls `fire` once, on some thread, when now() reaches `deadline`.
  virtual TimerId schedule(Instant deadline, Fire fire) = 0;
  // Withdraws a scheduled call; a call already under way may still happen.
  virtual void cancel(TimerId id) = 0;
};

// The clock of the program: one installed by a test (below), else the
// running runtime's (RuntimeOptions::clock), else the system clocks.
[[nodiscard]] std::shared_ptr<Clock> clock();
// Installs `clock` process-wide; nullptr restores the real clock. Returns the previous one.
std::shared_ptr<Clock> install_clock(std::shared_ptr<Clock> clock);

// Installs a clock for as long as it lives, then restores the previous one.
class ClockOverride {
 public:
  explicit ClockOverride(std::shared_ptr<Clock> clock) : previous_(install_clock(std::move(clock))) {}
  ~ClockOverride() { install_clock(std::move(previous_)); }
  ClockOverride(const ClockOverride&) = delete;
  ClockOverride& operator=(const ClockOverride&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

// The system clocks; timers run on the calling task's rt::local_io_context().
[[nodiscard]] std::shared_ptr<Clock> real_clock();

// A clock that moves only when told. advance() fires due timers in deadline
// order, letting the woken tasks run after each one (through `settle`) so a
// task that sleeps again within the advanced span is fired too.
class FakeClock final : public Clock {
 public:
  // The default settle runs the main context until idle when called on the
  // main thread: enough for tasks on the UI executor.
  explicit FakeClock(std::function<void()> settle = {});

  [[nodiscard]] Instant now() const override;
  [[nodiscard]] WallTime wall_now() const override;
  TimerId schedule(Instant deadline, Fire fire) override;
  void cancel(TimerId id) override;

  // Moves both clocks forward by `d`, firing every timer due on the way.
  void advance(Duration d);
  // Moves the wall clock alone (a suspend, or the user changing the time).
  void jump_wall(std::chrono::system_clock::duration d);
  // Timers scheduled and not yet fired or withdrawn.
  [[nodiscard]] std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::function<void()> settle_;
  Instant now_;
  WallTime wall_;
  TimerId next_id_ = 1;
  std::map<std::pair<Instant, TimerId>, Fire> timers_;
  std::map<TimerId, Instant> deadlines_;
};

namespace detail {

// The runtime's clock, set while it runs (rt::Runtime only).
void set_runtime_clock(std::shared_ptr<Clock> clock);

class SleepAwaiter {
 public:
  SleepAwaiter(std::shared_ptr<Clock> clock, Instant deadline)
      : clock_(std::move(clock)), deadline_(deadline) {}
  SleepAwaiter(SleepAwaiter&& other) noexcept
      : clock_(std::move(other.clock_)), deadline_(other.deadline_), id_(std::exchange(other.id_, 0)) {}
  SleepAwaiter& operator=(SleepAwaiter&&) = delete;
  ~SleepAwaiter() {
    if (id_) clock_->cancel(id_);
  }

  bool await_ready() const { return clock_->now() >= deadline_; }
  void await_suspend(std::coroutine_handle<> h) {
    id_ = clock_->schedule(deadline_, [waker = suspend_current(h)] { waker->wake(); });
  }
  void await_resume() noexcept { id_ = 0; }

 private:
  std::shared_ptr<Clock> clock_;
  Instant deadline_;
  Clock::TimerId id_ = 0;
};

}  // namespace detail

// Awaitable: resumes once the installed clock reaches the deadline.
[[nodiscard]] detail::SleepAwaiter sleep_until(Instant deadline);
[[nodiscard]] detail::SleepAwaiter sleep(Duration d);

// Ticks every `period`: the first tick at once, then one per period after
// the previous deadline. Ticks missed by more than a period are skipped, not
// delivered in a burst.
class Interval {
 public:
  explicit Interval(Duration period);
  // Waits for the next tick and gives its deadline.
  Task<Instant> tick();
  void reset();  // the next tick comes one period from now

 private:
  Duration period_;
  Instant next_;
};
[[nodiscard]] Interval interval(Duration period);

}  // namespace kestrune::rt
