#pragma once
// Tasks: lazy coroutines, spawned on an executor, owned by handles or scopes.
//
//   rt::Task<int> answer() { co_await rt::sleep(1s); co_return 42; }
//   auto handle = rt::spawn(answer());     // on the UI executor outside a task
//   int v = co_await handle;               // from another task
//
// Semantics follow Rust futures: a Task does nothing until awaited or
// spawned. Dropping a JoinHandle (or the Scope owning a task) cancels the
// task: its frame is destroyed at its current await, a pending wait is
// withdrawn, and no code of the task runs again. detach() lets it run on.
//
// Exceptions: an exception escaping a task is rethrown into whoever awaits its
// handle; one that nobody takes (detached task, handle dropped) is logged.
// Awaiting the handle of a cancelled task throws TaskCancelled.

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rt/detail/task_core.hpp"

namespace kestrune::rt {

// A place to run tasks: the UI executor (main thread), the worker pool, the
// blocking pool or a session thread. Cheap to copy; posting to a stopped
// executor drops the job.
class Executor {
 public:
  Executor() = default;
  explicit Executor(std::shared_ptr<detail::ExecutorImpl> impl) : impl_(std::move(impl)) {}

  void post(Job job) const;
  [[nodiscard]] bool running_in_this_thread() const;
  [[nodiscard]] explicit operator bool() const noexcept { return impl_ != nullptr; }
  bool operator==(const Executor& other) const noexcept { return impl_ == other.impl_; }

  [[nodiscard]] const std::shared_ptr<detail::ExecutorImpl>& impl() const noexcept { return impl_; }

 private:
  std::shared_ptr<detail::ExecutorImpl> impl_;
};

// The executor of the running task, else the UI executor.
[[nodiscard]] Executor current_executor();

class TaskCancelled : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "task was cancelled"; }
};

// A lazy coroutine producing T. Awaited by another task (runs inline in it)
// or spawned. Move-only; destroying an unstarted or suspended Task destroys its frame.
template <class T = void>
class [[nodiscard]] Task {
  static_assert(!std::is_reference_v<T>, "a task returns a value, not a reference");

 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Task() {
    if (handle_) handle_.destroy();
  }

  [[nodiscard]] bool valid() const noexcept { return static_cast<bool>(handle_); }

  auto operator co_await() && noexcept {
    struct Awaiter {
      std::coroutine_handle<promise_type> h;
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept {
        h.promise().continuation = parent;
        return h;
      }
      T await_resume() { return h.promise().take(); }
    };
    return Awaiter{handle_};
  }

  // The coroutine handle, given up by the task (used by spawn).
  std::coroutine_handle<promise_type> release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  friend promise_type;
  explicit Task(std::coroutine_handle<promise_type> h) noexcept : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// A spawned task's state with room for its outcome.
template <class T>
class TaskState final : public TaskStateBase {
 public:
  TaskState(std::shared_ptr<ExecutorImpl> executor, Task<T> task)
      : TaskStateBase(std::move(executor), task.release()) {}
  ~TaskState() override {
    if (error_ && !observed_) report_unobserved(error_);
  }

  // The outcome of an ended task: its value, its exception rethrown, or TaskCancelled.
  T take() {
    observed_ = true;
    if (error_) std::rethrow_exception(error_);
    if (!finished()) throw TaskCancelled();
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

 private:
  void collect_result() override {
    auto& promise = std::coroutine_handle<Promise<T>>::from_address(root().address()).promise();
    if (promise.exception) {
      error_ = promise.exception;
    } else if constexpr (!std::is_void_v<T>) {
      value_.emplace(std::move(*promise.value_));
    }
  }

  struct Nothing {};
  std::optional<std::conditional_t<std::is_void_v<T>, Nothing, T>> value_;
  std::exception_ptr error_;
  bool observed_ = false;
};

// Waits for a task to end, from another task.
template <class T>
class JoinAwaiter {
 public:
  explicit JoinAwaiter(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}
  JoinAwaiter(JoinAwaiter&&) noexcept = default;
  ~JoinAwaiter() {
    if (registered_) state_->clear_joiner();
  }
  bool await_ready() const { return state_->ended(); }
  bool await_suspend(std::coroutine_handle<> h) {
    registered_ = state_->set_joiner(suspend_current(h));
    return registered_;
  }
  T await_resume() {
    if (registered_) state_->clear_joiner();
    registered_ = false;
    return state_->take();
  }

 private:
  std::shared_ptr<TaskState<T>> state_;
  bool registered_ = false;
};

}  // namespace detail

// Owns a spawned task. Dropping it cancels the task; detach() lets it run on.
// Awaiting it gives the task's value (see the top of this file for errors).
template <class T>
class [[nodiscard]] JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~JoinHandle() { cancel(); }

  void cancel() {
    if (state_) state_->cancel();
  }
  // Gives up the handle; the task runs to its end on its own.
  void detach() noexcept { state_.reset(); }

  [[nodiscard]] bool valid() const noexcept { return state_ != nullptr; }
  [[nodiscard]] bool ended() const { return state_ && state_->ended(); }
  [[nodiscard]] bool finished() const { return state_ && state_->finished(); }

  // The outcome of an ended task, outside a coroutine (tests, block_on_ui).
  T take() { return state_->take(); }

  auto operator co_await() { return detail::JoinAwaiter<T>(state_); }

  [[nodiscard]] const std::shared_ptr<detail::TaskState<T>>& state() const noexcept { return state_; }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `task` on `executor`; it first runs when the executor gets to it.
template <class T>
JoinHandle<T> spawn(const Executor& executor, Task<T> task) {
  auto state = std::make_shared<detail::TaskState<T>>(executor.impl(), std::move(task));
  state->start();
  return JoinHandle<T>(std::move(state));
}

// Starts `task` on the running task's executor, or on the UI executor outside tasks.
template <class T>
JoinHandle<T> spawn(Task<T> task) {
  return spawn(current_executor(), std::move(task));
}

// Lets other ready tasks run, then resumes on the same executor.
struct YieldAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { detail::suspend_current(h)->wake(); }
  void await_resume() const noexcept {}
};
[[nodiscard]] inline YieldAwaiter yield_now() noexcept { return {}; }

// Never resumes: a branch of a select that is switched off for a pass. It
// holds no timer; only cancelling the task that awaits it ends the wait.
struct NeverAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  void await_resume() const noexcept {}
};
[[nodiscard]] inline NeverAwaiter never() noexcept { return {}; }

// Owns the tasks spawned through it and cancels those still running when it
// is destroyed or cancel_all() is called. Used from one thread (its owner's);
// the tasks themselves may run on any executor.
class Scope {
 public:
  Scope() = default;
  explicit Scope(Executor executor) : executor_(std::move(executor)) {}
  Scope(Scope&& other) noexcept;
  Scope& operator=(Scope&& other) noexcept;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() { cancel_all(); }

  // On the scope's executor; without one, where rt::spawn(task) would run it.
  template <class T>
  void spawn(Task<T> task) {
    spawn(executor_ ? executor_ : current_executor(), std::move(task));
  }
  template <class T>
  void spawn(const Executor& executor, Task<T> task) {
    adopt(rt::spawn(executor, std::move(task)));
  }
  // Takes ownership of an already spawned task.
  template <class T>
  void adopt(JoinHandle<T> handle) {
    own(handle.state());
    handle.detach();
  }

  void cancel_all();
  // Tasks spawned here that have not ended yet.
  [[nodiscard]] std::size_t active() const;

 private:
  // Shared with the end hooks of the owned tasks, which may run on other threads.
  struct Owned {
    std::mutex mutex;
    std::unordered_map<detail::TaskStateBase*, std::shared_ptr<detail::TaskStateBase>> tasks;
  };

  void own(std::shared_ptr<detail::TaskStateBase> task);
  static void forget(const std::weak_ptr<Owned>& owned, detail::TaskStateBase* task);

  Executor executor_;
  std::shared_ptr<Owned> owned_ = std::make_shared<Owned>();
};

}  // namespace kestrune::rt
