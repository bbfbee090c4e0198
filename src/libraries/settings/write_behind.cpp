/*
 * Turns a burst of wakes into one call of a flush function on a thread of its own. send() counts
 * wakes in a WakeQueue; run() takes them one at a time, waits until none has come for the quiet
 * period, then flushes. close() ends the loop after a last flush, so stopping the thread still
 * writes what is parked.
 */
#include "settings/write_behind.hpp"

#include <system_error>

#include "base/log.hpp"

namespace kestrune::settings::write_behind {

namespace {

const base::log::Logger writer_logger("settings");

class SteadyClock final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            std::optional<TimePoint> deadline) override {
    if (deadline)
      cv.wait_until(lock, *deadline);
    else
      cv.wait(lock);
  }
};

}  // namespace

Clock& steady_clock() {
  // Never destroyed: the writer thread may still read it while the process exits.
  static SteadyClock* const clock = new SteadyClock;
  return *clock;
}

void WakeQueue::send() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ++pending_;
  }
  cv_.notify_all();
}

void WakeQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

WakeQueue::Wait WakeQueue::next(std::optional<TimePoint> deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Counted wakes are handed out before closed is reported, so run() drains them first. All
    // three conditions are checked again after each wait, which makes spurious returns harmless.
    if (pending_ > 0) {
      --pending_;
      return Wait::woken;
    }
    if (closed_) return Wait::closed;
    if (deadline && clock_.now() >= *deadline) return Wait::timed_out;
    clock_.wait(lock, cv_, deadline);
  }
}

void run(WakeQueue& wakes, Clock& clock, std::chrono::milliseconds quiet,
         const std::function<void()>& flush) {
  for (;;) {
    if (wakes.next() == WakeQueue::Wait::closed) {
      flush();  // a record a failed write kept
      return;
    }
    WakeQueue::Wait w;
    // With a quiet period of 400 ms, wakes at 0, 100 and 300 ms move the deadline to 400, 500 and
    // 700 ms, so one flush comes at about 700 ms.
    do {
      w = wakes.next(clock.now() + quiet);
    } while (w == WakeQueue::Wait::woken);
    flush();
    if (w == WakeQueue::Wait::closed) return;
  }
}

rt::OwnedThread start_thread(const std::string& name, WakeQueue& wakes, std::chrono::milliseconds quiet,
                             std::function<void()> flush) {
  try {
    return rt::OwnedThread(
        name, [&wakes, quiet, flush = std::move(flush)] { run(wakes, steady_clock(), quiet, flush); },
        [&wakes] { wakes.close(); });
  } catch (const std::system_error&) {
    writer_logger.warn("{}: no thread, changes are saved only at quit", name);
    return {};
  }
}

}  // namespace kestrune::settings::write_behind
