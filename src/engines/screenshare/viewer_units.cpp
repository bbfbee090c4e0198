/*
 * Hands units from a pushing thread to a popping thread under one mutex, with a condition variable
 * to wake the reader. Either end can close its side: the reader then gets Closed, the writer gets
 * `closed` from push, and whatever was queued is discarded. The two handles share ownership of the
 * queue, so it outlives whichever end goes first.
 */
#include "screenshare/viewer_units.hpp"

namespace kestrune::screenshare::viewer {

AccessUnitQueue::Pushed AccessUnitQueue::push(ReceivedAccessUnit unit) {
  Pushed outcome = Pushed::queued;
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return Pushed::closed;
    if (awaiting_keyframe_ && !unit.keyframe) return Pushed::dropped;
    awaiting_keyframe_ = false;
    // With 60 units waiting, a keyframe replaces them all and is queued itself; any other unit is
    // lost with them, and later pushes return `dropped` until a keyframe comes.
    if (units_.size() >= kMaxQueuedUnits) {
      units_.clear();
      awaiting_keyframe_ = !unit.keyframe;
      outcome = Pushed::overflowed;
      if (awaiting_keyframe_) return outcome;
    }
    units_.push_back(std::move(unit));
  }
  changed_.notify_one();
  return outcome;
}

std::variant<ReceivedAccessUnit, AccessUnitQueue::TimedOut, AccessUnitQueue::Closed>
AccessUnitQueue::pop_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return !units_.empty() || sender_gone_; });
  if (!units_.empty()) {
    ReceivedAccessUnit unit = std::move(units_.front());
    units_.pop_front();
    return unit;
  }
  if (sender_gone_) return Closed{};
  return TimedOut{};
}

void AccessUnitQueue::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    units_.clear();  // the session has ended: nothing more is decoded
  }
  changed_.notify_all();
}

void AccessUnitQueue::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  units_.clear();
}

std::size_t AccessUnitQueue::size() const {
  std::lock_guard lock(mutex_);
  return units_.size();
}

std::pair<AccessUnitSender, AccessUnitReceiver> access_unit_queue() {
  auto queue = std::make_shared<AccessUnitQueue>();
  return {AccessUnitSender(queue), AccessUnitReceiver(queue)};
}

}  // namespace kestrune::screenshare::viewer
