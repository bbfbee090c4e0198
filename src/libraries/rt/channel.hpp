#pragma once
// Queues between threads and tasks: any thread sends, a task on any executor
// awaits. This is how a thread reaches the UI (a UI task awaits the queue and
// applies what arrives) and how the UI reaches a session.
//
//   auto [tx, rx] = rt::unbounded<Event>();
//   worker: tx.send(event);
//   UI task: while (auto e = co_await rx.recv()) apply(*e);   // ends when every sender is gone
//
// A value is taken from a queue only when the awaiting task resumes, so
// cancelling a task that waits on recv() never loses a value sent meanwhile.
// Every wait here also comes in two phases for rt::select: until_ready()
// waits until a value can be taken without taking it, take_ready() takes it,
// so a branch that loses a select has consumed nothing.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "rt/task.hpp"

namespace kestrune::rt {

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T = std::monostate>
class OneshotSender;
template <class T = std::monostate>
class OneshotReceiver;
template <class T>
class WatchSender;
template <class T>
class WatchReceiver;
template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;

// Unbounded multi-producer queue with one receiver. Senders are copied freely.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded();

// One value, once. A receiver whose sender goes away unsent gets nothing.
// oneshot<>() carries no value: a signal such as a session's stop.
template <class T = std::monostate>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

// The latest value: receivers see only the newest one, never a backlog.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial);

// Every receiver gets every value; the last `capacity` values are kept, and a
// receiver that falls further behind is told how many it missed.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity);

struct RecvError {
  enum class Kind { closed, lagged, empty };
  Kind kind = Kind::closed;
  std::uint64_t missed = 0;  // lagged: values dropped before this receiver saw them
  bool operator==(const RecvError&) const = default;
};

namespace detail {

class WaiterList {
 public:
  std::uint64_t add(Waker waker) {
    waiters_.emplace_hint(waiters_.end(), next_, std::move(waker));
    return next_++;
  }
  // The removed waker is handed back so the caller drops it outside its lock.
  Waker remove(std::uint64_t ticket) {
    auto node = waiters_.extract(ticket);
    return node ? std::move(node.mapped()) : nullptr;
  }
  // In the order they started waiting.
  std::vector<Waker> take_all() {
    std::vector<Waker> out;
    out.reserve(waiters_.size());
    for (auto& [ticket, w] : waiters_) out.push_back(std::move(w));
    waiters_.clear();
    return out;
  }

 private:
  // Many tasks may wait on one channel (every view watching the same value)
  // and leave in any order when cancelled.
  std::map<std::uint64_t, Waker> waiters_;
  std::uint64_t next_ = 1;
};

inline void wake_all(std::vector<Waker> wakers) {
  for (auto& w : wakers) w->wake();
}

// Wakes a plain thread that blocks on a channel (no task, no executor).
class ThreadWaker final : public Wakeable {
 public:
  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    changed_.notify_one();
  }
  // False when `deadline` passed first; a wake before the wait counts.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const auto woke = [&] { return woken_; };
    const bool woken = deadline == std::chrono::steady_clock::time_point::max()
                           ? (changed_.wait(lock, woke), true)
                           : changed_.wait_until(lock, deadline, woke);
    woken_ = false;
    return woken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

struct ChannelCore {
  std::mutex mutex;
  WaiterList waiters;
};

// Awaits a channel: `poll` runs under the channel's lock and gives the result
// once there is one; until then the task waits in the channel's waiter list.
// `ready` (also under the lock, changing nothing) tells whether `poll` would
// give a result now.
template <class Poll, class Ready>
class PollAwaiter {
  using Outcome = std::invoke_result_t<Poll&>;  // std::optional<R>
  using R = typename Outcome::value_type;

 public:
  PollAwaiter(std::shared_ptr<ChannelCore> core, Poll poll, Ready ready)
      : core_(std::move(core)), poll_(std::move(poll)), ready_(std::move(ready)) {}
  PollAwaiter(PollAwaiter&& other) noexcept
      : core_(std::move(other.core_)),
        poll_(std::move(other.poll_)),
        ready_(std::move(other.ready_)),
        result_(std::move(other.result_)),
        ticket_(std::exchange(other.ticket_, 0)) {}
  PollAwaiter& operator=(PollAwaiter&&) = delete;
  ~PollAwaiter() { unregister(); }

  bool await_ready() {
    std::lock_guard lock(core_->mutex);
    return take_outcome();
  }
  bool await_suspend(std::coroutine_handle<> h) {
    Waker waker = suspend_current(h);
    std::lock_guard lock(core_->mutex);
    if (take_outcome()) return false;
    ticket_ = core_->waiters.add(std::move(waker));
    return true;
  }
  R await_resume() {
    if (!result_) {
      unregister();
      std::lock_guard lock(core_->mutex);
      take_outcome();
    }
    // Woken only once the channel had something for this receiver, and only
    // this receiver takes from its view of the channel.
    if (!result_) std::abort();
    return std::move(*result_);
  }

  // Completes once a result can be taken, taking nothing. It stays takeable:
  // only this receiver takes from its view of the channel.
  [[nodiscard]] auto until_ready() {
    auto is_ready = [ready = ready_]() mutable -> std::optional<std::monostate> {
      if (ready()) return std::monostate{};
      return std::nullopt;
    };
    return PollAwaiter<decltype(is_ready), Ready>(core_, is_ready, ready_);
  }
  // The result that until_ready() waited for.
  R take_ready() {
    {
      std::lock_guard lock(core_->mutex);
      take_outcome();
    }
    if (!result_) std::abort();
    return std::move(*result_);
  }

 private:
  // Under the core's lock.
  bool take_outcome() {
    if (result_) return true;
    if (auto outcome = poll_()) result_.emplace(std::move(*outcome));
    return result_.has_value();
  }
  void unregister() {
    if (!ticket_) return;
    Waker dropped;
    std::lock_guard lock(core_->mutex);
    dropped = core_->waiters.remove(std::exchange(ticket_, 0));
  }

  std::shared_ptr<ChannelCore> core_;
  Poll poll_;
  Ready ready_;
  Outcome result_;
  std::uint64_t ticket_ = 0;
};

template <class Poll, class Ready>
PollAwaiter<Poll, Ready> poll_awaiter(std::shared_ptr<ChannelCore> core, Poll poll, Ready ready) {
  return PollAwaiter<Poll, Ready>(std::move(core), std::move(poll), std::move(ready));
}

// A channel wait whose result goes through `f` once taken; still in two phases.
template <class Wait, class F>
class MappedWait {
 public:
  MappedWait(Wait wait, F f) : wait_(std::move(wait)), f_(std::move(f)) {}
  bool await_ready() { return wait_.await_ready(); }
  bool await_suspend(std::coroutine_handle<> h) { return wait_.await_suspend(h); }
  auto await_resume() { return f_(wait_.await_resume()); }
  [[nodiscard]] auto until_ready() { return wait_.until_ready(); }
  auto take_ready() { return f_(wait_.take_ready()); }

 private:
  Wait wait_;
  F f_;
};

// Runs `change` under the core's lock, then wakes every waiter outside it.
template <class Core, class F>
auto update_and_wake(Core& core, F&& change) {
  std::vector<Waker> wakers;
  std::unique_lock lock(core.mutex);
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    change();
    wakers = core.waiters.take_all();
    lock.unlock();
    wake_all(std::move(wakers));
  } else {
    auto result = change();
    wakers = core.waiters.take_all();
    lock.unlock();
    wake_all(std::move(wakers));
    return result;
  }
}

template <class T>
struct UnboundedCore : ChannelCore {
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

template <class T>
struct OneshotCore : ChannelCore {
  std::optional<T> value;
  bool sent = false;
  bool sender_alive = true;
  bool receiver_alive = true;
};

template <class T>
struct WatchCore : ChannelCore {
  explicit WatchCore(T initial) : value(std::move(initial)) {}
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
};

template <class T>
struct BroadcastCore : ChannelCore {
  explicit BroadcastCore(std::size_t cap) : capacity(std::max<std::size_t>(1, cap)) {}
  std::size_t capacity;
  std::deque<T> ring;
  std::uint64_t head = 0;  // sequence number of ring.front()
  std::uint64_t tail = 0;  // sequence number of the next value sent
  std::size_t senders = 1;
  std::size_t receivers = 1;
};

}  // namespace detail

// `wait` (a recv() or changed()) with `f` applied to what it takes.
template <class Wait, class F>
[[nodiscard]] detail::MappedWait<Wait, F> map_wait(Wait wait, F f) {
  return detail::MappedWait<Wait, F>(std::move(wait), std::move(f));
}

// ---------------------------------------------------------------------------
// Unbounded

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : core_(other.core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() {
    if (!core_) return;
    // Only the last sender's going changes what the receiver can see; waking
    // it for any other would resume a recv() that has nothing to take.
    std::vector<detail::Waker> wakers;
    {
      std::lock_guard lock(core_->mutex);
      if (--core_->senders == 0) wakers = core_->waiters.take_all();
    }
    detail::wake_all(std::move(wakers));
  }

  // False (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    return detail::update_and_wake(*core_, [&] {
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
      return true;
    });
  }
  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> unbounded<T>();
  explicit Sender(std::shared_ptr<detail::UnboundedCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::UnboundedCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!core_) return;
    std::deque<T> dropped;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    dropped.swap(core_->queue);
  }

  // The next value, or nothing once the queue is empty and every sender is gone.
  [[nodiscard]] auto recv() {
    return detail::poll_awaiter(
        core_,
        [core = core_.get()]() -> std::optional<std::optional<T>> {
          using Outcome = std::optional<std::optional<T>>;
          if (!core->queue.empty()) {
            Outcome out(std::in_place, std::in_place, std::move(core->queue.front()));
            core->queue.pop_front();
            return out;
          }
          if (core->senders == 0) return Outcome(std::in_place);  // closed
          return std::nullopt;
        },
        [core = core_.get()] { return !core->queue.empty() || core->senders == 0; });
  }
  // A value queued now, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(core_->queue.front()));
    core_->queue.pop_front();
    return v;
  }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(core_->mutex);
    return core_->queue.size();
  }

  // For a thread that blocks instead of awaiting: the next value, waiting at
  // most `limit`. RecvError::Kind::empty when the time ran out, closed once
  // the queue is empty and every sender is gone.
  std::expected<T, RecvError> recv_blocking_for(std::chrono::steady_clock::duration limit) {
    return recv_blocking_until(std::chrono::steady_clock::now() + limit);
  }
  // Without a limit: nothing once closed.
  std::optional<T> recv_blocking() {
    auto got = recv_blocking_until(std::chrono::steady_clock::time_point::max());
    if (!got) return std::nullopt;
    return std::move(*got);
  }

 private:
  std::expected<T, RecvError> recv_blocking_until(std::chrono::steady_clock::time_point deadline) {
    auto waker = std::make_shared<detail::ThreadWaker>();
    for (;;) {
      std::uint64_t ticket = 0;
      {
        std::lock_guard lock(core_->mutex);
        if (!core_->queue.empty()) {
          T value(std::move(core_->queue.front()));
          core_->queue.pop_front();
          return value;
        }
        if (core_->senders == 0) return std::unexpected(RecvError{RecvError::Kind::closed});
        if (std::chrono::steady_clock::now() >= deadline)
          return std::unexpected(RecvError{RecvError::Kind::empty});
        ticket = core_->waiters.add(waker);
      }
      waker->wait_until(deadline);
      detail::Waker dropped;
      std::lock_guard lock(core_->mutex);
      dropped = core_->waiters.remove(ticket);
    }
  }

  friend std::pair<Sender<T>, Receiver<T>> unbounded<T>();
  explicit Receiver(std::shared_ptr<detail::UnboundedCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::UnboundedCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto core = std::make_shared<detail::UnboundedCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

// ---------------------------------------------------------------------------
// One-shot

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~OneshotSender() {
    if (core_) detail::update_and_wake(*core_, [&] { core_->sender_alive = false; });
  }

  // False when already sent or when the receiver is gone.
  bool send(T value = T()) {
    return detail::update_and_wake(*core_, [&] {
      if (core_->sent || !core_->receiver_alive) return false;
      core_->sent = true;
      core_->value.emplace(std::move(value));
      return true;
    });
  }
  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (!core_) return;
    std::optional<T> dropped;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    dropped.swap(core_->value);
  }

  // The value, or nothing when the sender went away without sending (or it was taken).
  [[nodiscard]] auto recv() {
    return detail::poll_awaiter(
        core_,
        [core = core_.get()]() -> std::optional<std::optional<T>> {
          if (core->value) return std::optional<T>(std::exchange(core->value, std::nullopt));
          if (core->sent || !core->sender_alive) return std::optional<T>();
          return std::nullopt;
        },
        [core = core_.get()] { return core->value || core->sent || !core->sender_alive; });
  }
  std::optional<T> try_recv() {
    std::lock_guard lock(core_->mutex);
    return std::exchange(core_->value, std::nullopt);
  }
  // Sent, or never will be.
  [[nodiscard]] bool is_terminated() const {
    std::lock_guard lock(core_->mutex);
    return core_->sent || !core_->sender_alive;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto core = std::make_shared<detail::OneshotCore<T>>();
  return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

// ---------------------------------------------------------------------------
// Watch

template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~WatchSender() {
    if (core_) detail::update_and_wake(*core_, [&] { core_->sender_alive = false; });
  }

  void send(T value) const {
    [[maybe_unused]] T old = detail::update_and_wake(*core_, [&] {
      ++core_->version;
      return std::exchange(core_->value, std::move(value));
    });
  }
  // Changes the value in place (under the channel's lock: keep it short).
  template <class F>
  void send_modify(F&& modify) {
    detail::update_and_wake(*core_, [&] {
      ++core_->version;
      modify(core_->value);
    });
  }
  [[nodiscard]] T borrow() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }
  // A receiver that has seen the current value.
  [[nodiscard]] WatchReceiver<T> subscribe() const;

 private:
  friend std::pair<WatchSender<T>, WatchReceiver<T>> watch<T>(T);
  explicit WatchSender(std::shared_ptr<detail::WatchCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::WatchCore<T>> core_;
};

template <class T>
class WatchReceiver {
 public:
  // Waits for a value newer than the last one this receiver saw: true, or
  // false once the sender is gone with nothing newer.
  [[nodiscard]] auto changed() {
    return detail::poll_awaiter(
        core_,
        [this]() -> std::optional<bool> {
          if (core_->version != seen_) {
            seen_ = core_->version;
            return true;
          }
          if (!core_->sender_alive) return false;
          return std::nullopt;
        },
        [this] { return core_->version != seen_ || !core_->sender_alive; });
  }
  // The current value (a copy); does not count as seen.
  [[nodiscard]] T borrow() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }
  // The current value, which then counts as seen by `changed`.
  [[nodiscard]] T read_and_mark_seen() {
    std::lock_guard lock(core_->mutex);
    seen_ = core_->version;
    return core_->value;
  }
  [[nodiscard]] bool has_changed() const {
    std::lock_guard lock(core_->mutex);
    return core_->version != seen_;
  }

 private:
  friend class WatchSender<T>;
  friend std::pair<WatchSender<T>, WatchReceiver<T>> watch<T>(T);
  WatchReceiver(std::shared_ptr<detail::WatchCore<T>> core, std::uint64_t seen)
      : core_(std::move(core)), seen_(seen) {}
  std::shared_ptr<detail::WatchCore<T>> core_;
  std::uint64_t seen_;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::lock_guard lock(core_->mutex);
  return WatchReceiver<T>(core_, core_->version);
}

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto core = std::make_shared<detail::WatchCore<T>>(std::move(initial));
  return {WatchSender<T>(core), WatchReceiver<T>(core, 0)};
}

// ---------------------------------------------------------------------------
// Broadcast

template <class T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& other) : core_(other.core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BroadcastSender() {
    if (core_) detail::update_and_wake(*core_, [&] { --core_->senders; });
  }

  // The number of receivers the value is there for (0: nobody listens).
  std::size_t send(T value) const {
    std::optional<T> evicted;
    return detail::update_and_wake(*core_, [&] {
      auto& c = *core_;
      if (c.ring.size() == c.capacity) {
        evicted.emplace(std::move(c.ring.front()));
        c.ring.pop_front();
        ++c.head;
      }
      c.ring.push_back(std::move(value));
      ++c.tail;
      return c.receivers;
    });
  }
  // A receiver that gets the values sent from now on.
  [[nodiscard]] BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
    return BroadcastReceiver<T>(core_, core_->tail);
  }

 private:
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast<T>(std::size_t);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::BroadcastCore<T>> core_;
};

template <class T>
class BroadcastReceiver {
 public:
  // A copy reads on from where this one is.
  BroadcastReceiver(const BroadcastReceiver& other) : core_(other.core_), next_(other.next_) {
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
  }
  BroadcastReceiver(BroadcastReceiver&& other) noexcept : core_(std::move(other.core_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver other) noexcept {
    std::swap(core_, other.core_);
    std::swap(next_, other.next_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    --core_->receivers;
  }

  // The next value; RecvError lagged (with the count missed) when values were
  // dropped before this receiver got them, reading on from the oldest kept;
  // RecvError closed once every sender is gone and everything was read.
  [[nodiscard]] auto recv() {
    return detail::poll_awaiter(
        core_,
        [this]() -> std::optional<std::expected<T, RecvError>> {
          auto r = take();
          if (!r && r.error().kind == RecvError::Kind::empty) return std::nullopt;
          return r;
        },
        [this] { return next_ < core_->tail || core_->senders == 0; });
  }
  // As recv(), or RecvError empty when nothing is there yet.
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(core_->mutex);
    return take();
  }

 private:
  friend class BroadcastSender<T>;
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast<T>(std::size_t);
  BroadcastReceiver(std::shared_ptr<detail::BroadcastCore<T>> core, std::uint64_t next)
      : core_(std::move(core)), next_(next) {}

  // Under the core's lock.
  std::expected<T, RecvError> take() {
    auto& c = *core_;
    if (next_ < c.head) {
      std::uint64_t missed = c.head - next_;
      next_ = c.head;
      return std::unexpected(RecvError{RecvError::Kind::lagged, missed});
    }
    if (next_ < c.tail) return c.ring[static_cast<std::size_t>(next_++ - c.head)];
    if (c.senders == 0) return std::unexpected(RecvError{RecvError::Kind::closed, 0});
    return std::unexpected(RecvError{RecvError::Kind::empty, 0});
  }

  std::shared_ptr<detail::BroadcastCore<T>> core_;
  std::uint64_t next_;
};

template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
  auto core = std::make_shared<detail::BroadcastCore<T>>(capacity);
  return {BroadcastSender<T>(core), BroadcastReceiver<T>(core, 0)};
}

}  // namespace kestrune::rt
