#pragma once
// One received H.264 access unit on its way from the viewer's receive loop
// to its decode thread, and the queue between them. The queue holds at most
// 60 units: a decoder that falls that far behind (or stalls) would otherwise
// let the network grow memory without end. Past the cap the queue is emptied
// and further units are dropped until the next keyframe, which the loop then
// asks the sender for.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "screenshare/playout_clock.hpp"

namespace kestrune::screenshare::viewer {

struct ReceivedAccessUnit {
  std::shared_ptr<const std::vector<std::uint8_t>> data;  // Annex B, one access unit
  bool contiguous = false;                                // follows the previous unit without a gap
  playout::MediaTime media_time;
  std::chrono::steady_clock::time_point forwarded_at;  // when the loop queued it
  bool keyframe = false;                               // holds an IDR picture
};

inline constexpr std::size_t kMaxQueuedUnits = 60;

class AccessUnitQueue {
 public:
  enum class Pushed {
    queued,
    dropped,     // waiting for a keyframe
    overflowed,  // the cap was reached: emptied, now waiting for a keyframe (ask for one)
    closed,      // the decode thread has gone
  };
  // The receive loop's side.
  Pushed push(ReceivedAccessUnit unit);
  // The decode thread's side: the next unit, waiting until `deadline`.
  struct TimedOut {};
  struct Closed {};
  std::variant<ReceivedAccessUnit, TimedOut, Closed> pop_until(
      std::chrono::steady_clock::time_point deadline);

  // Either side going away ends the queue for the other.
  void close_sender();
  void close_receiver();

  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReceivedAccessUnit> units_;
  bool awaiting_keyframe_ = false;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// The two ends; each closes its side when destroyed.
class AccessUnitSender {
 public:
  explicit AccessUnitSender(std::shared_ptr<AccessUnitQueue> queue) : queue_(std::move(queue)) {}
  AccessUnitSender(AccessUnitSender&&) noexcept = default;
  AccessUnitSender& operator=(AccessUnitSender&&) noexcept = default;
  ~AccessUnitSender() {
    if (queue_) queue_->close_sender();
  }
  AccessUnitQueue::Pushed send(ReceivedAccessUnit unit) { return queue_->push(std::move(unit)); }

 private:
  std::shared_ptr<AccessUnitQueue> queue_;
};

class AccessUnitReceiver {
 public:
  explicit AccessUnitReceiver(std::shared_ptr<AccessUnitQueue> queue) : queue_(std::move(queue)) {}
  AccessUnitReceiver(AccessUnitReceiver&&) noexcept = default;
  AccessUnitReceiver& operator=(AccessUnitReceiver&&) noexcept = default;
  ~AccessUnitReceiver() {
    if (queue_) queue_->close_receiver();
  }
  auto recv_until(std::chrono::steady_clock::time_point deadline) { return queue_->pop_until(deadline); }

 private:
  std::shared_ptr<AccessUnitQueue> queue_;
};

[[nodiscard]] std::pair<AccessUnitSender, AccessUnitReceiver> access_unit_queue();

}  // namespace kestrune::screenshare::viewer
