#pragma once
// Process-wide ends of queues, for the threads and tasks that meet through
// them: a sending end set once (posting never blocks and is dropped while
// unset or once the receiver has gone), and a receiving end kept until its
// one consumer takes it.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/channel.hpp"

namespace kestrune::desktop {

template <class T>
struct SenderSlot {
  std::mutex mutex;
  std::optional<rt::Sender<T>> sender;
  // False when the slot was already set: the new sender is dropped.
  bool set_once(rt::Sender<T> s) {
    std::lock_guard lock(mutex);
    if (sender) return false;
    sender.emplace(std::move(s));
    return true;
  }
  // Sets the sender whether or not one was set (a new owner of the queue).
  void replace(rt::Sender<T> s) {
    std::lock_guard lock(mutex);
    sender.emplace(std::move(s));
  }
  [[nodiscard]] bool is_set() {
    std::lock_guard lock(mutex);
    return sender.has_value();
  }
  bool send(T value) {
    std::lock_guard lock(mutex);
    return sender && sender->send(std::move(value));
  }
};

template <class T>
struct ReceiverSlot {
  std::mutex mutex;
  std::optional<rt::Receiver<T>> receiver;
  [[nodiscard]] std::optional<rt::Receiver<T>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(receiver, std::nullopt);
  }
};

// A shared value set once and then read from any thread.
template <class T>
class OnceCell {
 public:
  bool set(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Empties the cell, for a test process whose root components start over.
  void clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace kestrune::desktop
