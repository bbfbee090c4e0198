#pragma once
// The process-wide runtime: the UI executor on the GLib main context of the
// main thread, the worker pool (one multi-threaded Asio context for sockets
// and timers) and the blocking pool (file and CPU work).
//
// Create one Runtime on the main thread at start-up and keep it until exit;
// tests create and drop their own. Dropping it stops every thread and
// destroys every task still alive, so nothing runs after it.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <thread>
#include <type_traits>
#include <utility>

#include "rt/task.hpp"

namespace boost::asio {
class io_context;
}

namespace kestrune::rt {

class Clock;

struct RuntimeOptions {
  unsigned worker_threads = 0;    // 0: one per core
  unsigned blocking_threads = 0;  // 0: four, or one per core when there are more
  // What rt::clock() gives while this runtime runs (a test's FakeClock);
  // none: the system clocks.
  std::shared_ptr<Clock> clock{};
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The running runtime; aborts when there is none.
  [[nodiscard]] static Runtime& current();
  [[nodiscard]] static Runtime* try_current() noexcept;

  [[nodiscard]] Executor ui() const;
  [[nodiscard]] Executor workers() const;
  [[nodiscard]] Executor blocking() const;
  // The worker pool's context, for sockets and timers (see rt/asio.hpp).
  [[nodiscard]] boost::asio::io_context& io_context();
  [[nodiscard]] std::thread::id ui_thread() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the calling task's sockets and timers belong: its session thread's
// own context when it runs on one, so that a wait wakes that thread alone
// instead of a worker that then wakes it; the worker pool's context elsewhere.
[[nodiscard]] boost::asio::io_context& local_io_context();

// True on the thread that owns the UI executor.
[[nodiscard]] bool is_ui_thread();

// In debug builds, aborts with the caller's location when called off the main thread.
void assert_ui_thread(std::source_location where = std::source_location::current());

// Runs the GLib main context of the main thread until `done` holds or `limit`
// passes (false then). For tests and for code without a GTK main loop; call
// on the main thread, outside any task.
bool run_ui_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds::max());

// Runs whatever the main context has ready now, without waiting.
void run_until_idle();

// Spawns `task` on the UI executor and runs the main context until it ends;
// its value, or its exception rethrown.
template <class T>
T block_on_ui(Task<T> task) {
  auto handle = spawn(Runtime::current().ui(), std::move(task));
  run_ui_until([&] { return handle.ended(); });
  return handle.take();
}

namespace detail {

template <class F>
class BlockingAwaiter {
  using R = std::invoke_result_t<F&>;
  struct Nothing {};
  struct State {
    std::optional<std::conditional_t<std::is_void_v<R>, Nothing, R>> value;
    std::exception_ptr error;
    Waker waker;
  };

 public:
  explicit BlockingAwaiter(F fn) : fn_(std::move(fn)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    state_ = std::make_shared<State>();
    state_->waker = suspend_current(h);
    // The job owns the function and the outcome: a cancelled waiter leaves it
    // to finish on its own and nothing it touches is freed under it.
    Runtime::current().blocking().post([state = state_, fn = std::move(fn_)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          state->value.emplace();
        } else {
          state->value.emplace(fn());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      std::exchange(state->waker, nullptr)->wake();
    });
  }
  R await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

 private:
  F fn_;
  std::shared_ptr<State> state_;
};

}  // namespace detail

// `co_await rt::spawn_blocking(fn)` runs fn on the blocking pool and resumes
// the awaiting task on its own executor with fn's value (or exception).
// Cancelling the waiter does not stop fn; its value is dropped.
template <class F>
[[nodiscard]] detail::BlockingAwaiter<std::decay_t<F>> spawn_blocking(F&& fn) {
  return detail::BlockingAwaiter<std::decay_t<F>>(std::forward<F>(fn));
}

}  // namespace kestrune::rt
