#pragma once
// Machinery behind rt/task.hpp: the shared state of a spawned task, the
// executor interface it runs on, and the promise of Task<T>. Only the rt
// layer and awaiters written against it need these names.

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrune::rt {

// A unit of work posted to an executor. Dropped unrun when the executor has stopped.
using Job = std::move_only_function<void()>;

template <class T>
class Task;

}  // namespace kestrune::rt

namespace kestrune::rt::detail {

// Whatever a finished wait resumes: a task, or an event a combinator waits on.
// wake() may be called from any thread, any number of times.
class Wakeable {
 public:
  virtual ~Wakeable() = default;
  virtual void wake() = 0;
};
using Waker = std::shared_ptr<Wakeable>;

class TaskStateBase;

// Where tasks run. Keeps a registry of the tasks spawned on it so that
// stopping it destroys the ones still alive (nothing leaks at shutdown).
class ExecutorImpl {
 public:
  virtual ~ExecutorImpl();
  virtual void post(Job job) = 0;
  [[nodiscard]] virtual bool running_in_this_thread() const = 0;

  void register_task(TaskStateBase* task);
  void unregister_task(TaskStateBase* task);
  // Destroys every task still alive here, on the calling thread. Only once
  // the executor's own threads have stopped.
  void destroy_all_tasks();

 private:
  std::mutex tasks_mutex_;
  std::unordered_set<TaskStateBase*> tasks_;
};

// The state one spawned task shares with its handle, its executor and its wakers.
//
// Scheduling follows a small state machine so that a wake from any thread
// resumes the task exactly once on its executor, and a cancel destroys the
// coroutine frame at its current await without ever resuming it again.
class TaskStateBase : public Wakeable, public std::enable_shared_from_this<TaskStateBase> {
 public:
  TaskStateBase(std::shared_ptr<ExecutorImpl> executor, std::coroutine_handle<> root);
  ~TaskStateBase() override;
  TaskStateBase(const TaskStateBase&) = delete;
  TaskStateBase& operator=(const TaskStateBase&) = delete;

  void start();
  void wake() final;
  // Destroys the frame now when called on the task's executor while the task
  // is not running; otherwise as soon as its executor gets to it. The task
  // never runs again either way.
  void cancel();
  // cancel(), then waits while the task is running on another thread, so the
  // caller may free what the task refers to. For structured children only.
  void cancel_and_wait();
  // Executor shutdown: destroys the frame unconditionally.
  void force_destroy();

  [[nodiscard]] bool ended() const;     // ran to completion or was cancelled
  [[nodiscard]] bool finished() const;  // ran to completion (a value or an exception)

  // The joiner is woken once when the task ends; false (and not kept) when it already has.
  bool set_joiner(Waker joiner);
  void clear_joiner();
  // Runs once when the task ends, on the thread that ends it, while the task
  // is still alive; false (and not kept) when it already has ended.
  bool add_end_hook(std::function<void()> hook);

  [[nodiscard]] const std::shared_ptr<ExecutorImpl>& executor() const { return executor_; }
  void set_resume_point(std::coroutine_handle<> h) noexcept { resume_point_ = h; }

 protected:
  // Moves the outcome out of the finished root promise, before the frame goes.
  virtual void collect_result() = 0;
  [[nodiscard]] std::coroutine_handle<> root() const { return root_; }

 private:
  static constexpr std::uint32_t kScheduled = 1, kRunning = 2, kNotified = 4, kCancelRequested = 8,
                                 kEnded = 16;

  void run();
  void schedule();
  void destroy_frame();
  void end(bool completed);

  std::shared_ptr<ExecutorImpl> executor_;
  std::coroutine_handle<> root_;
  std::coroutine_handle<> resume_point_;
  std::atomic<std::uint32_t> state_{0};
  std::atomic<std::thread::id> runner_{};
  mutable std::mutex mutex_;
  bool ended_ = false;
  bool finished_ = false;
  Waker joiner_;
  std::vector<std::function<void()>> end_hooks_;
};

// The task running on this thread, if any.
[[nodiscard]] TaskStateBase* current_task() noexcept;

// From a leaf awaiter's await_suspend: `h` is where the current task resumes,
// and the returned waker resumes it there on the task's executor. Aborts when
// awaited outside a spawned task.
[[nodiscard]] Waker suspend_current(std::coroutine_handle<> h);

// The running task's executor, else the UI executor of the current runtime.
[[nodiscard]] std::shared_ptr<ExecutorImpl> current_executor();
// The UI executor of the current runtime; aborts without a runtime.
[[nodiscard]] std::shared_ptr<ExecutorImpl> default_executor();

// Logs an exception that escaped a task and was never taken by a joiner.
void report_unobserved(const std::exception_ptr& error) noexcept;

struct PromiseBase {
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      // A nested task hands control straight back to its awaiter; a root stops here.
      auto next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }

  std::coroutine_handle<> continuation;
  std::exception_ptr exception;
};

template <class T>
struct Promise : PromiseBase {
  Task<T> get_return_object() noexcept;
  template <class U = T>
    requires std::is_constructible_v<T, U&&>
  void return_value(U&& value) {
    value_.emplace(std::forward<U>(value));
  }
  T take() {
    if (exception) std::rethrow_exception(exception);
    return std::move(*value_);
  }
  std::optional<T> value_;
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (exception) std::rethrow_exception(exception);
  }
};

}  // namespace kestrune::rt::detail
