#pragma once
// A clock for the files' writer (write_behind.hpp) that moves only when a test advances it.
// Every time the writer blocks it "parks"; the test waits for the next park
// after each step, so the writer has always finished reacting to one step
// (a wake, a moment of time) before the next one comes.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "settings/write_behind.hpp"

namespace kestrune::testing {

class FakeClock final : public settings::write_behind::Clock {
 public:
  [[nodiscard]] settings::write_behind::TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            std::optional<settings::write_behind::TimePoint> deadline) override {
    {
      std::lock_guard self(mutex_);
      if (deadline && now_ >= *deadline) return;
      parked_cv_ = &cv;
      parked_mutex_ = lock.mutex();
      ++parks_;
    }
    parked_.notify_all();
    cv.wait(lock);  // a wake, a close, or advance(); the queue's lock is released meanwhile
  }

  [[nodiscard]] std::size_t parks() const {
    std::lock_guard lock(mutex_);
    return parks_;
  }

  void wait_parks_beyond(std::size_t n) {
    std::unique_lock self(mutex_);
    parked_.wait(self, [&] { return parks_ > n; });
  }

  // Moves time on and waits until the writer has reacted and parked again.
  void advance(std::chrono::milliseconds by) {
    std::unique_lock self(mutex_);
    now_ += by;
    const std::size_t before = parks_;
    std::condition_variable* cv = parked_cv_;
    std::mutex* queue_mutex = parked_mutex_;
    self.unlock();
    { std::lock_guard sync(*queue_mutex); }  // the writer is inside cv.wait now
    cv->notify_all();
    wait_parks_beyond(before);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable parked_;
  settings::write_behind::TimePoint now_{};
  std::condition_variable* parked_cv_ = nullptr;
  std::mutex* parked_mutex_ = nullptr;
  std::size_t parks_ = 0;
};

}  // namespace kestrune::testing
