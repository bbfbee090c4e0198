#pragma once
// A clock that hands everything to a FakeClock and remembers the deadlines of
// the timers still waiting. A test that moves time on must first know that
// the task it drives has gone to sleep; counting requests on the server says
// only that a request arrived, not that the client has read the answer and
// scheduled its next wait. Waiting for the deadline itself closes that gap.
//
//   auto watched = std::make_shared<WatchedClock>(fake);   // always owned by a shared_ptr
//   rt::ClockOverride use(watched);
//   rt::run_ui_until([&] { return watched->waits_until(fake->now() + 2s); }, 5s);

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/clock.hpp"

namespace kestrune::testing {

class WatchedClock final : public rt::Clock, public std::enable_shared_from_this<WatchedClock> {
 public:
  explicit WatchedClock(std::shared_ptr<rt::FakeClock> inner) : inner_(std::move(inner)) {}

  [[nodiscard]] rt::Instant now() const override { return inner_->now(); }
  [[nodiscard]] rt::WallTime wall_now() const override { return inner_->wall_now(); }

  TimerId schedule(rt::Instant deadline, Fire fire) override {
    TimerId key = 0;
    {
      std::lock_guard lock(mutex_);
      key = next_key_++;
      waiting_.emplace(key, deadline);
    }
    // The wrapper forgets the deadline before the task resumes; a timer that
    // outlives the wrapper still fires.
    auto inner_id =
        inner_->schedule(deadline, [weak = weak_from_this(), key, fire = std::move(fire)]() mutable {
          if (auto self = weak.lock()) self->forget(key);
          fire();
        });
    std::lock_guard lock(mutex_);
    if (waiting_.contains(key)) inner_ids_.emplace(key, inner_id);
    return key;
  }

  void cancel(TimerId key) override {
    std::optional<TimerId> inner_id;
    {
      std::lock_guard lock(mutex_);
      waiting_.erase(key);
      if (auto it = inner_ids_.find(key); it != inner_ids_.end()) {
        inner_id = it->second;
        inner_ids_.erase(it);
      }
    }
    if (inner_id) inner_->cancel(*inner_id);
  }

  // Some timer is waiting for exactly this instant.
  [[nodiscard]] bool waits_until(rt::Instant deadline) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, at] : waiting_)
      if (at == deadline) return true;
    return false;
  }

 private:
  void forget(TimerId key) {
    std::lock_guard lock(mutex_);
    waiting_.erase(key);
    inner_ids_.erase(key);
  }

  std::shared_ptr<rt::FakeClock> inner_;
  mutable std::mutex mutex_;
  TimerId next_key_ = 1;
  std::map<TimerId, rt::Instant> waiting_;
  std::map<TimerId, TimerId> inner_ids_;
};

}  // namespace kestrune::testing
