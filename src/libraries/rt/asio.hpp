#pragma once
// Awaiting Asio operations from tasks:
//
//   auto [ec, n] = co_await socket.async_read_some(buffer, rt::use_task);
//   boost::system::error_code ec = co_await timer.async_wait(rt::use_task);
//
// The operation runs where its I/O object lives (the worker pool); the task
// resumes on its own executor, so a UI task resumes on the main thread. The
// result is the completion's arguments: nothing, the single argument, or a
// tuple of them; errors arrive as values, nothing is thrown.
//
// Cancelling the task withdraws the operation through its cancellation slot
// (terminal cancellation, emitted on the cancelling thread) and its late
// completion only drops a reference. Plain socket and timer operations accept
// that signal from any thread. Composed operations that re-arm the slot
// between steps (Beast's websocket reads and writes) do not: await those
// from a task on the worker pool and talk to it over a queue.

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "rt/task.hpp"

namespace kestrune::rt {

struct use_task_t {
  constexpr use_task_t() = default;
};
inline constexpr use_task_t use_task{};

namespace detail {

template <class... Args>
struct OpState {
  // Recursive: an operation may complete inline while its cancellation is emitted.
  std::recursive_mutex mutex;
  bool completed = false;
  std::optional<std::tuple<std::decay_t<Args>...>> result;
  boost::asio::cancellation_signal signal;
  Waker waker;
};

template <class... Args>
class OpHandler {
 public:
  using cancellation_slot_type = boost::asio::cancellation_slot;

  explicit OpHandler(std::shared_ptr<OpState<Args...>> state) : state_(std::move(state)) {}
  cancellation_slot_type get_cancellation_slot() const noexcept { return state_->signal.slot(); }

  template <class... Values>
  void operator()(Values&&... values) {
    Waker waker;
    {
      std::lock_guard lock(state_->mutex);
      state_->completed = true;
      state_->result.emplace(std::forward<Values>(values)...);
      waker = std::move(state_->waker);
    }
    waker->wake();
  }

 private:
  std::shared_ptr<OpState<Args...>> state_;
};

template <class Initiation, class InitArgs, class... Args>
class OpAwaiter {
 public:
  OpAwaiter(Initiation initiation, InitArgs args)
      : initiation_(std::move(initiation)), args_(std::move(args)) {}
  OpAwaiter(OpAwaiter&& other) noexcept = default;
  OpAwaiter& operator=(OpAwaiter&&) = delete;
  ~OpAwaiter() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (!state_->completed) state_->signal.emit(boost::asio::cancellation_type::terminal);
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    state_ = std::make_shared<OpState<Args...>>();
    state_->waker = suspend_current(h);
    std::apply([&](auto&&... a) { std::move(initiation_)(OpHandler<Args...>(state_), std::move(a)...); },
               std::move(args_));
  }
  auto await_resume() {
    auto values = std::move(*state_->result);
    if constexpr (sizeof...(Args) == 0) {
      return;
    } else if constexpr (sizeof...(Args) == 1) {
      return std::get<0>(std::move(values));
    } else {
      return values;
    }
  }

 private:
  Initiation initiation_;
  InitArgs args_;
  std::shared_ptr<OpState<Args...>> state_;
};

}  // namespace detail
}  // namespace kestrune::rt

template <class... Args>
struct boost::asio::async_result<kestrune::rt::use_task_t, void(Args...)> {
  template <class Initiation, class... InitArgs>
  static auto initiate(Initiation&& initiation, kestrune::rt::use_task_t, InitArgs&&... args) {
    using Tuple = std::tuple<std::decay_t<InitArgs>...>;
    return kestrune::rt::detail::OpAwaiter<std::decay_t<Initiation>, Tuple, Args...>(
        std::forward<Initiation>(initiation), Tuple(std::forward<InitArgs>(args)...));
  }
};
