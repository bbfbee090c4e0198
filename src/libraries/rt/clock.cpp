/*
 * Supplies the time and timers behind sleeps and intervals, from the system clocks through Asio
 * timers or from a clock moved by hand. A sleep takes its clock from clock(), schedules a wake on
 * it, and withdraws that wake if it is destroyed while still waiting. Two process-wide slots under
 * one mutex decide which clock that is. Both clocks guard their timer tables with a mutex of their
 * own and run callbacks with it released, since a callback may schedule or cancel again.
 */
#include "rt/clock.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <unordered_map>

#include "rt/detail/context_pool.hpp"
#include "rt/detail/sparse_table.hpp"

#include "rt/runtime.hpp"

namespace kestrune::rt {

namespace {

class RealClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }

  TimerId schedule(Instant deadline, Fire fire) override {
    auto timer = std::make_shared<boost::asio::steady_timer>(local_io_context(), deadline);
    TimerId id;
    {
      // Registered before the wait starts: the handler may run on another thread at once, and a
      // later insert would leave an entry that its forget(id) had missed.
      std::lock_guard lock(mutex_);
      id = next_id_++;
      timers_.emplace(id, timer);  // weak: the pending wait owns the timer
    }
    auto* raw = timer.get();
    raw->async_wait([this, id, timer = std::move(timer),
                     fire = std::move(fire)](const boost::system::error_code& ec) mutable {
      // A cancelled wait ends here too, with ec set, so fire() is skipped.
      forget(id);
      if (!ec) fire();
    });
    return id;
  }

  void cancel(TimerId id) override {
    std::shared_ptr<boost::asio::steady_timer> timer;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.find(id);
      if (it == timers_.end()) return;
      timer = it->second.lock();
      timers_.erase(it);
      detail::give_back_buckets(timers_);
    }
    if (!timer) return;
    // A timer is not safe to touch from two threads: cancel it where it runs,
    // at once when that is this thread's own context.
    if (&timer->get_executor().context() == detail::thread_io_context()) {
      timer->cancel();
      return;
    }
    // The posted copy keeps the timer alive until the job runs; if the wait has completed
    // meanwhile, there is nothing left to cancel.
    boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }

 private:
  void forget(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
    detail::give_back_buckets(timers_);
  }

  std::mutex mutex_;
  TimerId next_id_ = 1;
  std::unordered_map<TimerId, std::weak_ptr<boost::asio::steady_timer>> timers_;
};

std::mutex g_clock_mutex;
std::shared_ptr<Clock> g_clock;
std::shared_ptr<Clock> g_runtime_clock;

}  // namespace

std::shared_ptr<Clock> real_clock() {
  // Never destroyed: timer handlers may still refer to it while the process ends.
  static const auto* clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
  return *clock;
}

std::shared_ptr<Clock> clock() {
  std::lock_guard lock(g_clock_mutex);
  if (g_clock) return g_clock;
  return g_runtime_clock ? g_runtime_clock : real_clock();
}

namespace detail {

void set_runtime_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_runtime_clock = std::move(clock);
}

}  // namespace detail

std::shared_ptr<Clock> install_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(g_clock_mutex);
  return std::exchange(g_clock, std::move(clock));
}

FakeClock::FakeClock(std::function<void()> settle)
    : settle_(settle ? std::move(settle) : std::function<void()>(run_until_idle)),
      now_(Instant() + std::chrono::hours(24 * 365)),
      wall_(std::chrono::sys_days(std::chrono::year(2025) / 1 / 1)) {}

Instant FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

WallTime FakeClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::TimerId FakeClock::schedule(Instant deadline, Fire fire) {
  std::lock_guard lock(mutex_);
  TimerId id = next_id_++;
  // The id breaks ties: timers with equal deadlines fire in the order they were scheduled.
  timers_.emplace(std::pair(deadline, id), std::move(fire));
  deadlines_.emplace(id, deadline);
  return id;
}

void FakeClock::cancel(TimerId id) {
  // Declared before the lock, so destroyed after its release: dropping a callback can run
  // destructors that call back into this clock, and mutex_ is not recursive.
  Fire dropped;
  std::lock_guard lock(mutex_);
  auto it = deadlines_.find(id);
  if (it == deadlines_.end()) return;
  auto timer = timers_.find(std::pair(it->second, id));
  dropped = std::move(timer->second);
  timers_.erase(timer);
  deadlines_.erase(it);
}

void FakeClock::advance(Duration d) {
  // Fixed up front, as now_ moves with each timer. If a timer at +3 s leads to a new one at +7 s,
  // advance(10s) fires at 3, then at 7, and ends at 10.
  Instant target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + d;
  }
  // Lets tasks that are ready to run register their sleeps before the first timer is picked.
  settle_();
  for (;;) {
    Fire fire;
    {
      std::lock_guard lock(mutex_);
      auto first = timers_.begin();
      if (first == timers_.end() || first->first.first > target) break;
      Instant deadline = first->first.first;
      // A deadline already past fires without turning the clock back.
      if (deadline > now_) {
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline - now_);
        now_ = deadline;
      }
      fire = std::move(first->second);
      deadlines_.erase(first->first.second);
      timers_.erase(first);
    }
    fire();
    settle_();
  }
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(target - now_);
  now_ = target;
}

void FakeClock::jump_wall(std::chrono::system_clock::duration d) {
  std::lock_guard lock(mutex_);
  wall_ += d;
}

std::size_t FakeClock::pending() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

detail::SleepAwaiter sleep_until(Instant deadline) { return detail::SleepAwaiter(clock(), deadline); }

detail::SleepAwaiter sleep(Duration d) {
  // One clock serves both steps: a deadline read from one means nothing on another installed in
  // between.
  auto c = clock();
  Instant deadline = c->now() + d;
  return detail::SleepAwaiter(std::move(c), deadline);
}

Interval::Interval(Duration period) : period_(period), next_(clock()->now()) {}

Task<Instant> Interval::tick() {
  Instant deadline = next_;
  co_await sleep_until(deadline);
  Instant now = clock()->now();
  // With a period of 30 s and a deadline at 100 s, waking at 110 gives 130 next; waking at 145 is
  // 45 s late, so the next is 175. next_ changes only after the wait, so a tick() cancelled while
  // waiting leaves its deadline to the next call.
  next_ = deadline + period_;
  if (now - deadline > period_) next_ = now + period_;
  co_return deadline;
}

void Interval::reset() { next_ = clock()->now() + period_; }

Interval interval(Duration period) { return Interval(period); }

}  // namespace kestrune::rt
