/*
 * Passes frames from a producer to a consumer through a Mailbox that both halves keep alive by
 * shared_ptr. Frames go forward through the slot under the mutex, with the condition variable
 * waking a waiting consumer. Hints go back through two relaxed atomics, the next deadline and the
 * copy-only switch, so the producer reads them without locking. should_deliver combines that
 * deadline with the producer's own average of arrival gaps, which needs no lock because it is kept
 * outside the Mailbox.
 */
#include "screenshare/capture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/env.hpp"

namespace kestrune::screenshare::capture {

// The mutex guards `slot` and `closed`; a change to either is followed by a notify on `wake` when
// a waiting consumer must see it.
struct Mailbox {
  explicit Mailbox(Clock::time_point at) : created(at) {}
  const Clock::time_point created;
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Frame> slot;
  bool closed = false;
  // 0: no deadline; else the deadline in nanoseconds after `created`, plus 1.
  std::atomic<std::uint64_t> next_due{0};
  std::atomic<bool> copy_only{false};
};

namespace {

std::uint64_t nanos_since(Clock::time_point origin, Clock::time_point t) {
  if (t <= origin) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - origin).count());
}

}  // namespace

std::pair<FrameProducer, FrameConsumer> frame_mailbox() { return frame_mailbox(Clock::now()); }

std::pair<FrameProducer, FrameConsumer> frame_mailbox(Clock::time_point created) {
  auto mailbox = std::make_shared<Mailbox>(created);
  mailbox->copy_only.store(base::env::disabled("KESTRUNE_ZEROCOPY"), std::memory_order_relaxed);
  return {FrameProducer(mailbox), FrameConsumer(mailbox)};
}

FrameProducer& FrameProducer::operator=(FrameProducer&& other) noexcept {
  if (this != &other) {
    // The local takes over the old mailbox and closes it on leaving the block, so its consumer
    // gets Closed; overwriting mailbox_ directly would leave that consumer waiting until its
    // timeout.
    FrameProducer gone(std::move(*this));
    mailbox_ = std::move(other.mailbox_);
    last_arrival_ = other.last_arrival_;
    avg_interval_ms_ = other.avg_interval_ms_;
  }
  return *this;
}

FrameProducer::~FrameProducer() {
  // A moved-from producer holds no mailbox and must not close the one its successor now owns.
  if (!mailbox_) return;
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->closed = true;
  }
  mailbox_->wake.notify_all();
}

void FrameProducer::put(Frame frame) {
  std::optional<Frame> old(std::move(frame));
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->slot.swap(old);
  }
  mailbox_->wake.notify_one();
  // `old` is dropped here, outside the lock: its data freed or its fd closed.
}

bool FrameProducer::should_deliver() { return should_deliver(Clock::now()); }

bool FrameProducer::should_deliver(Clock::time_point now) {
  if (last_arrival_) {
    const double gap =
        now > *last_arrival_ ? std::chrono::duration<double, std::milli>(now - *last_arrival_).count() : 0.0;
    // A pause in the stream must not inflate the average.
    if (gap < 100.0)
      avg_interval_ms_ = avg_interval_ms_ ? *avg_interval_ms_ + (gap - *avg_interval_ms_) * 0.0625 : gap;
  }
  // Updated after a long pause too, so the next gap is measured from this arrival.
  last_arrival_ = now;
  const std::uint64_t due = mailbox_->next_due.load(std::memory_order_relaxed);
  if (due == 0 || !avg_interval_ms_) return true;
  const std::uint64_t elapsed = nanos_since(mailbox_->created, now);
  // An average of 16 ms gives a margin of 24 ms, so a deadline 30 ms away skips this buffer; an
  // average of 1 ms is raised to the 2 ms floor.
  const double margin_ns = std::max(*avg_interval_ms_ * 1.5, 2.0) * 1'000'000.0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t margin =
      margin_ns >= static_cast<double>(kMax) ? kMax : static_cast<std::uint64_t>(margin_ns);
  // elapsed + margin + 1 < due, without overflowing.
  if (margin >= kMax - elapsed - 1) return true;
  return elapsed + margin + 1 >= due;
}

bool FrameProducer::copy_only() const { return mailbox_->copy_only.load(std::memory_order_relaxed); }

std::expected<Frame, RecvError> FrameConsumer::recv_timeout(Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mailbox_->mutex);
  for (;;) {
    if (mailbox_->slot) {
      Frame frame = std::move(*mailbox_->slot);
      // Moving from the optional's value leaves it engaged, so without this reset the next call
      // would return the emptied frame.
      mailbox_->slot.reset();
      return frame;
    }
    if (mailbox_->closed) return std::unexpected(RecvError::Closed);
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(RecvError::Timeout);
    // A wake without a frame or a close loops back, and the fixed deadline keeps repeated waits
    // from adding up.
    mailbox_->wake.wait_for(lock, deadline - now);
  }
}

std::optional<Frame> FrameConsumer::try_recv() {
  std::optional<Frame> out;
  std::lock_guard lock(mailbox_->mutex);
  out.swap(mailbox_->slot);
  return out;
}

void FrameConsumer::set_next_due(Clock::time_point deadline) {
  // The added 1 keeps 0 free for "no deadline": a deadline at `created` stores 1, one 5 ns later
  // stores 6.
  const std::uint64_t value = deadline < mailbox_->created ? 1 : nanos_since(mailbox_->created, deadline) + 1;
  mailbox_->next_due.store(value, std::memory_order_relaxed);
}

void FrameConsumer::set_copy_only() { mailbox_->copy_only.store(true, std::memory_order_relaxed); }

Clock::time_point FrameConsumer::created() const { return mailbox_->created; }

}  // namespace kestrune::screenshare::capture
