#pragma once
// A bounded queue between tasks and blocking workers: a full queue makes the
// sender wait, which is how a slow disk or network slows the other end down.
// Either end may be a task (`send`, `recv`) or a blocking worker thread
// (`send_blocking`, `recv_blocking`). The queue closes for the receiver when
// every sender is gone and the values are taken; for the senders when the
// receiver is gone.
//
//   auto [tx, rx] = transfer::bounded<Frame>(16);
//   worker: while (auto f = rx.recv_blocking()) write(*f);
//   task:   if (!co_await tx.send(frame)) ...closed...

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/channel.hpp"
#include "rt/task.hpp"

namespace kestrune::transfer {

namespace detail {

template <class T>
struct BoundedCore : rt::detail::ChannelCore {
  explicit BoundedCore(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::size_t capacity;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::condition_variable_any changed;  // for the blocking ends

  // Wakes every waiting task and blocked thread; call without the lock.
  void notify() {
    rt::detail::update_and_wake(*this, [] {});
    changed.notify_all();
  }
  // After a value was taken, `left` remaining: a thread blocked on a full
  // queue is woken once it has drained to half, so that a producing worker
  // refills several values per wake-up instead of sleeping and waking for
  // every one.
  void notify_taken(std::size_t left) {
    rt::detail::update_and_wake(*this, [] {});
    if (left <= capacity / 2) changed.notify_all();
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
    for (;;) {
      co_await detail::wait_until(core, [c = core.get()] { return !c->receiver_alive || c->queue.size() < c->capacity; });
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
      core_->changed.wait(lock, [&] { return !core_->receiver_alive || core_->queue.size() < core_->capacity; });
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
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
    if (core_->queue.size() >= core_->capacity) return std::nullopt;
    core_->queue.push_back(std::move(value));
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
    co_await detail::wait_until(core, [c = core.get()] { return !c->queue.empty() || c->senders == 0 || !c->receiver_alive; });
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
    std::size_t left = 0;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->queue.empty()) return std::nullopt;
      out.emplace(std::move(core_->queue.front()));
      core_->queue.pop_front();
      left = core_->queue.size();
    }
    core_->notify_taken(left);
    return out;
  }

  // From a worker thread: blocks while the queue is empty and open.
  std::optional<T> recv_blocking() {
    std::optional<T> out;
    if (!core_) return out;
    std::size_t left = 0;
    {
      std::unique_lock lock(core_->mutex);
      core_->changed.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
      if (core_->queue.empty()) return std::nullopt;
      out.emplace(std::move(core_->queue.front()));
      core_->queue.pop_front();
      left = core_->queue.size();
    }
    core_->notify_taken(left);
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

}  // namespace kestrune::transfer
