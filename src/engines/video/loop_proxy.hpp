#pragma once
// The window manager loop's proxy: any thread queues a message and wakes the
// loop (an empty event posted to the windowing library); the loop takes the
// queued messages in posting order. Once the loop has ended every post is
// refused and its message released at once.

#include <atomic>
#include <deque>
#include <mutex>

#include "video/native_window.hpp"

namespace kestrune::video::native_window {

class LoopProxy final : public EventProxy {
 public:
  bool send(UserEvent event) override;

  // Manager thread: the messages posted since the last call.
  [[nodiscard]] std::deque<UserEvent> take_all();
  // Manager thread, before the windowing library goes: refuses later posts
  // and releases what is still queued.
  void end();
  // Asks the loop to end (tests and benchmarks, which run one manager after
  // another in a process) and wakes it.
  void request_stop();
  [[nodiscard]] bool stop_requested() const noexcept { return stop_.load(); }

 private:
  std::mutex mutex_;
  std::deque<UserEvent> queue_;
  bool ended_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace kestrune::video::native_window
