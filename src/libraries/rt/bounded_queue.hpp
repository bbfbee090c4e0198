#pragma once
// A bounded queue between tasks and blocking workers: a full queue makes the
// sender wait, which is how a slow disk or network slows the other end down.
// Either end may be a task (`send`, `recv`) or a blocking worker thread
// (`send_blocking`, `recv_blocking`). The queue closes for the receiver when
// every sender is gone and the values are taken; for the senders when the
// receiver is gone. A queue of texts can also be bounded by the bytes it
// holds, so that a few huge values cannot take what many small ones would.
//
//   auto [tx, rx] = rt::bounded<Frame>(16);
//   auto [tx, rx] = rt::bounded<Frame>(256, 16 << 20);  // and 16 MiB at most
//   worker: while (auto f = rx.recv_blocking()) write(*f);
//   task:   if (!co_await tx.send(frame)) ...closed...

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/channel.hpp"
#include "rt/task.hpp"

namespace kestrune::rt {

namespace detail {

inline constexpr std::size_t kNoByteLimit = std::numeric_limits<std::size_t>::max();

template <class T>
struct BoundedCore : ChannelCore {
  explicit BoundedCore(std::size_t cap, std::size_t max_bytes = kNoByteLimit)
      : capacity(cap == 0 ? 1 : cap), byte_capacity(max_bytes) {}
  std::size_t capacity;
  std::size_t byte_capacity;
  std::deque<T> queue;
  std::size_t bytes = 0;  // held by the queued values, when bounded by bytes
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::condition_variable_any changed;  // for the blocking ends

  [[nodiscard]] std::size_t weight(const T& value) const {
    if constexpr (requires { value.size(); }) {
      if (byte_capacity != kNoByteLimit) return value.size();
    }
    return 0;
  }
  // Under the lock. A value larger than the byte bound still enters an
  // empty queue, so that it never waits for ever.
  [[nodiscard]] bool has_room(std::size_t value_bytes) const {
    if (queue.size() >= capacity) return false;
    return queue.empty() || value_bytes <= byte_capacity - std::min(bytes, byte_capacity);
  }
  void push(T value) {
    bytes += weight(value);
    queue.push_back(std::move(value));
  }
  T pop() {
    T value = std::move(queue.front());
    queue.pop_front();
    bytes -= weight(value);
    return value;
  }

  // Wakes every waiting task and blocked thread; call without the lock.
  void notify() {
    rt::detail::update_and_wake(*this, [] {});
    changed.notify_all();
  }
  // After a value was taken, `left` remaining: a thread blocked on a full
  // queue is woken once it has drained to half, so that a producing worker
  // refills several values per wake-up instead of sleeping and waking for
  // every one.
  void notify_taken(std::size_t left, std::size_t left_bytes) {
    rt::detail::update_and_wake(*this, [] {});
    if (left <= capacity / 2 || (byte_capacity != kNoByteLimit && left_bytes <= byte_capacity / 2))
      changed.notify_all();
  }
};

// One wait for the core's next notice, skipped when `ready` already holds
// under the core's lock.
template <class T, class Ready>
struct NoticeAwaiter {
  BoundedCore<T>& core;
  Ready& ready;
  std::uint64_t ticket = 0;

  NoticeAwaiter(BoundedCore<T>& c, Ready& r) : core(c), ready(r) {}
  NoticeAwaiter(const NoticeAwaiter&) = delete;
  ~NoticeAwaiter() { unregister(); }
  void unregister() {
    if (!ticket) return;
    rt::detail::Waker dropped;  // released after the lock
    std::lock_guard lock(core.mutex);
    dropped = core.waiters.remove(std::exchange(ticket, 0));
  }
  bool await_ready() {
    std::lock_guard lock(core.mutex);
    return ready();
  }
  bool await_suspend(std::coroutine_handle<> h) {
    auto waker = rt::detail::suspend_current(h);
    std::lock_guard lock(core.mutex);
    if (ready()) return false;
    ticket = core.waiters.add(std::move(waker));
    return true;
  }
  void await_resume() { unregister(); }
};

// Suspends until `ready` holds. A wake-up that finds it false (a notice
// meant for the other end) waits again instead of resuming the task.
template <class T, class Ready>
rt::Task<void> wait_until(std::shared_ptr<BoundedCore<T>> core, Ready ready) {
  for (;;) {
    NoticeAwaiter<T, Ready> once(*core, ready);
    co_await once;
    std::lock_guard lock(core->mutex);
    if (ready()) co_return;
  }
}

}  // namespace detail

template <class T>
class BoundedReceiver;

template <class T>
class BoundedSender {
 public:
  explicit BoundedSender(std::shared_ptr<detail::BoundedCore<T>> core) : core_(std::move(core)) {}
  BoundedSender(const BoundedSender& other) : core_(other.core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BoundedSender() { close(); }

  // Drops this sending end now; afterwards every send fails.
  void close() {
    if (!core_) return;
    auto core = std::move(core_);
    {
      std::lock_guard lock(core->mutex);
      --core->senders;
    }
    core->notify();
  }

  // Waits for room; false (the value dropped) when the receiver is gone.
  [[nodiscard]] rt::Task<bool> send(T value) {
    auto core = core_;
    if (!core) co_return false;
    const auto size = core->weight(value);
    for (;;) {
      co_await detail::wait_until(core,
                                  [c = core.get(), size] { return !c->receiver_alive || c->has_room(size); });
      if (auto pushed = try_push(value)) {
        core->notify();
        co_return *pushed;
      }
    }
  }

  enum class TrySend { Sent, Full, Closed };
  // Without waiting.
  TrySend try_send(T value) {
    if (!core_) return TrySend::Closed;
    auto pushed = try_push(value);
    if (!pushed) return TrySend::Full;
    if (!*pushed) return TrySend::Closed;
    core_->notify();
    return TrySend::Sent;
  }

  // From a worker thread: blocks while the queue is full.
  bool send_blocking(T value) {
    if (!core_) return false;
    {
      std::unique_lock lock(core_->mutex);
      const auto size = core_->weight(value);
      core_->changed.wait(lock, [&] { return !core_->receiver_alive || core_->has_room(size); });
      if (!core_->receiver_alive) return false;
      core_->push(std::move(value));
    }
    core_->notify();
    return true;
  }

  [[nodiscard]] bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  // None when full; false when closed; true when queued.
  std::optional<bool> try_push(T& value) {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return false;
    if (!core_->has_room(core_->weight(value))) return std::nullopt;
    core_->push(std::move(value));
    return true;
  }
  std::shared_ptr<detail::BoundedCore<T>> core_;
};

template <class T>
class BoundedReceiver {
 public:
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedCore<T>> core) : core_(std::move(core)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BoundedReceiver() { close(); }

  // Drops the receiving end: senders see the queue closed, queued values go.
  void close() {
    if (!core_) return;
    auto core = std::move(core_);
    std::deque<T> dropped;
    {
      std::lock_guard lock(core->mutex);
      core->receiver_alive = false;
      dropped.swap(core->queue);
      core->bytes = 0;
    }
    core->notify();
  }

  // The next value, or none once closed and drained.
  [[nodiscard]] rt::Task<std::optional<T>> recv() {
    auto core = core_;
    if (!core) co_return std::nullopt;
    co_await ready();
    co_return try_recv();
  }

  // Waits until a value is queued or the queue has closed, taking nothing:
  // a select over several events may then drop this branch without losing a
  // value. Follow with try_recv().
  [[nodiscard]] rt::Task<void> ready() {
    auto core = core_;
    if (!core) co_return;
    co_await detail::wait_until(
        core, [c = core.get()] { return !c->queue.empty() || c->senders == 0 || !c->receiver_alive; });
  }

  // What ready() would wait for holds now: a value is queued, or the queue has closed.
  [[nodiscard]] bool ready_now() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->queue.empty() || core_->senders == 0 || !core_->receiver_alive;
  }

  // A queued value, without waiting.
  std::optional<T> try_recv() {
    std::optional<T> out;
    if (!core_) return out;
    std::size_t left = 0, left_bytes = 0;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->queue.empty()) return std::nullopt;
      out.emplace(core_->pop());
      left = core_->queue.size();
      left_bytes = core_->bytes;
    }
    core_->notify_taken(left, left_bytes);
    return out;
  }

  // From a worker thread: blocks while the queue is empty and open.
  std::optional<T> recv_blocking() {
    std::optional<T> out;
    if (!core_) return out;
    std::size_t left = 0, left_bytes = 0;
    {
      std::unique_lock lock(core_->mutex);
      core_->changed.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
      if (core_->queue.empty()) return std::nullopt;
      out.emplace(core_->pop());
      left = core_->queue.size();
      left_bytes = core_->bytes;
    }
    core_->notify_taken(left, left_bytes);
    return out;
  }

  [[nodiscard]] bool is_open() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::BoundedCore<T>> core_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded(std::size_t capacity) {
  auto core = std::make_shared<detail::BoundedCore<T>>(capacity);
  return {BoundedSender<T>(core), BoundedReceiver<T>(core)};
}

// At most `capacity` values and, together, at most `max_bytes` bytes of them
// (their size()); one larger value is let into an empty queue.
template <class T>
  requires requires(const T& v) { v.size(); }
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded(std::size_t capacity, std::size_t max_bytes) {
  auto core = std::make_shared<detail::BoundedCore<T>>(capacity, max_bytes);
  return {BoundedSender<T>(core), BoundedReceiver<T>(core)};
}

}  // namespace kestrune::rt
