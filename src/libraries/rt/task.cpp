#include "rt/task.hpp"

#include <cstdlib>
#include <vector>

#include "rt/detail/sparse_table.hpp"
#include "rt/log.hpp"

namespace kestrune::rt {

namespace {
thread_local detail::TaskStateBase* t_current = nullptr;

// Marks the task running on this thread for suspend_current() and spawn().
class CurrentTaskGuard {
 public:
  explicit CurrentTaskGuard(detail::TaskStateBase* task) : previous_(std::exchange(t_current, task)) {}
  ~CurrentTaskGuard() { t_current = previous_; }
  CurrentTaskGuard(const CurrentTaskGuard&) = delete;
  CurrentTaskGuard& operator=(const CurrentTaskGuard&) = delete;

 private:
  detail::TaskStateBase* previous_;
};
}  // namespace

void Executor::post(Job job) const {
  if (impl_) impl_->post(std::move(job));
}

bool Executor::running_in_this_thread() const { return impl_ && impl_->running_in_this_thread(); }

Executor current_executor() { return Executor(detail::current_executor()); }

Scope::Scope(Scope&& other) noexcept
    : executor_(std::move(other.executor_)), owned_(std::exchange(other.owned_, std::make_shared<Owned>())) {}

Scope& Scope::operator=(Scope&& other) noexcept {
  if (this != &other) {
    cancel_all();
    executor_ = std::move(other.executor_);
    owned_ = std::exchange(other.owned_, std::make_shared<Owned>());
  }
  return *this;
}

void Scope::cancel_all() {
  // Swapped out first: a cancelled task's destructors and end hooks may touch this scope.
  decltype(Owned::tasks) tasks;
  {
    std::lock_guard lock(owned_->mutex);
    tasks.swap(owned_->tasks);
  }
  for (auto& [raw, task] : tasks) task->cancel();
}

std::size_t Scope::active() const {
  std::lock_guard lock(owned_->mutex);
  std::size_t n = 0;
  for (const auto& [raw, task] : owned_->tasks) n += task->ended() ? 0 : 1;
  return n;
}

void Scope::forget(const std::weak_ptr<Owned>& owned, detail::TaskStateBase* task) {
  std::shared_ptr<detail::TaskStateBase> gone;  // released after the lock
  if (auto o = owned.lock()) {
    std::lock_guard lock(o->mutex);
    if (auto it = o->tasks.find(task); it != o->tasks.end()) {
      gone = std::move(it->second);
      o->tasks.erase(it);
      detail::give_back_buckets(o->tasks);
    }
  }
}

void Scope::own(std::shared_ptr<detail::TaskStateBase> task) {
  // A long-lived scope spawns many short tasks: each is forgotten as it ends,
  // so what the scope holds is only ever its live tasks.
  auto* raw = task.get();
  {
    std::lock_guard lock(owned_->mutex);
    owned_->tasks.emplace(raw, task);
  }
  std::weak_ptr<Owned> owned = owned_;
  if (!task->add_end_hook([owned, raw] { forget(owned, raw); })) forget(owned, raw);
}

namespace detail {

ExecutorImpl::~ExecutorImpl() = default;

void ExecutorImpl::register_task(TaskStateBase* task) {
  std::lock_guard lock(tasks_mutex_);
  tasks_.insert(task);
}

void ExecutorImpl::unregister_task(TaskStateBase* task) {
  std::lock_guard lock(tasks_mutex_);
  tasks_.erase(task);
  give_back_buckets(tasks_);
}

void ExecutorImpl::destroy_all_tasks() {
  for (;;) {
    std::shared_ptr<TaskStateBase> task;
    {
      std::lock_guard lock(tasks_mutex_);
      if (tasks_.empty()) return;
      TaskStateBase* raw = *tasks_.begin();
      // A task whose last reference is going away is still in the set until its
      // destructor takes this mutex, so looking at it here is safe.
      task = raw->weak_from_this().lock();
      if (!task) {
        tasks_.erase(raw);
        continue;
      }
    }
    task->force_destroy();
    unregister_task(task.get());
  }
}

TaskStateBase::TaskStateBase(std::shared_ptr<ExecutorImpl> executor, std::coroutine_handle<> root)
    : executor_(std::move(executor)), root_(root), resume_point_(root) {
  if (!executor_) {
    logger.error("rt: a task was spawned without an executor");
    std::abort();
  }
}

TaskStateBase::~TaskStateBase() {
  executor_->unregister_task(this);
  // Left over only when the executor stopped before the task could be cancelled there.
  if (root_) {
    CurrentTaskGuard guard(this);
    std::exchange(root_, nullptr).destroy();
  }
}

void TaskStateBase::start() {
  executor_->register_task(this);
  wake();
}

void TaskStateBase::schedule() {
  executor_->post([self = shared_from_this()] { self->run(); });
}

void TaskStateBase::wake() {
  std::uint32_t s = state_.load(std::memory_order_acquire);
  for (;;) {
    if (s & (kEnded | kCancelRequested)) return;
    std::uint32_t next;
    if (s & kRunning) {
      if (s & kNotified) return;
      next = s | kNotified;
    } else {
      if (s & kScheduled) return;
      next = s | kScheduled;
    }
    if (state_.compare_exchange_weak(s, next, std::memory_order_acq_rel)) break;
  }
  if (!(s & kRunning)) schedule();
}

void TaskStateBase::run() {
  std::uint32_t s = state_.load(std::memory_order_acquire);
  do {
    // Running already: a cancel on another thread of this executor claimed
    // the task while this run was queued, and destroys it there.
    if (s & (kEnded | kRunning)) return;
  } while (!state_.compare_exchange_weak(s, (s & ~kScheduled) | kRunning, std::memory_order_acq_rel));
  runner_.store(std::this_thread::get_id(), std::memory_order_relaxed);

  if (!(s & kCancelRequested)) {
    {
      CurrentTaskGuard guard(this);
      resume_point_.resume();
    }
    if (root_.done()) {
      collect_result();
      destroy_frame();
      end(true);
      return;
    }
  }

  s = state_.load(std::memory_order_acquire);
  for (;;) {
    if (s & kCancelRequested) {
      destroy_frame();
      end(false);
      return;
    }
    std::uint32_t next = s & ~(kRunning | kNotified);
    if (s & kNotified) next |= kScheduled;  // woken while running: go round again, behind the others
    if (state_.compare_exchange_weak(s, next, std::memory_order_acq_rel)) break;
  }
  runner_.store(std::thread::id(), std::memory_order_relaxed);
  if (s & kNotified) schedule();
}

void TaskStateBase::cancel() {
  std::uint32_t s = state_.fetch_or(kCancelRequested, std::memory_order_acq_rel);
  if (s & (kEnded | kCancelRequested | kRunning)) return;  // the runner finishes the job
  s |= kCancelRequested;
  if (executor_->running_in_this_thread()) {
    // Claim the task as its runner and destroy it here and now.
    while (!(s & (kRunning | kEnded))) {
      if (state_.compare_exchange_weak(s, s | kRunning, std::memory_order_acq_rel)) {
        destroy_frame();
        end(false);
        return;
      }
    }
    return;
  }
  // Another thread: the frame belongs to the executor, so it is destroyed there.
  while (!(s & (kRunning | kEnded | kScheduled))) {
    if (state_.compare_exchange_weak(s, s | kScheduled, std::memory_order_acq_rel)) {
      schedule();
      return;
    }
  }
}

void TaskStateBase::cancel_and_wait() {
  cancel();
  if (runner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return;
  std::uint32_t s = state_.load(std::memory_order_acquire);
  while ((s & kRunning) && !(s & kEnded)) {
    state_.wait(s, std::memory_order_acquire);
    s = state_.load(std::memory_order_acquire);
  }
}

void TaskStateBase::force_destroy() {
  std::uint32_t s = state_.load(std::memory_order_acquire);
  if (s & kEnded) return;
  state_.store(kRunning | kCancelRequested, std::memory_order_release);
  destroy_frame();
  end(false);
}

void TaskStateBase::destroy_frame() {
  if (!root_) return;
  CurrentTaskGuard guard(this);
  std::exchange(root_, nullptr).destroy();
}

void TaskStateBase::end(bool completed) {
  // A hook may drop the last owner of this task; keep it alive until done.
  const auto self = weak_from_this().lock();
  Waker joiner;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    finished_ = completed;
    joiner = std::move(joiner_);
    hooks = std::move(end_hooks_);
  }
  runner_.store(std::thread::id(), std::memory_order_relaxed);
  state_.fetch_or(kEnded, std::memory_order_acq_rel);
  state_.notify_all();
  executor_->unregister_task(this);
  if (joiner) joiner->wake();
  for (auto& hook : hooks) hook();
}

bool TaskStateBase::add_end_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  end_hooks_.push_back(std::move(hook));
  return true;
}

bool TaskStateBase::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool TaskStateBase::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool TaskStateBase::set_joiner(Waker joiner) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  joiner_ = std::move(joiner);
  return true;
}

void TaskStateBase::clear_joiner() {
  Waker dropped;
  std::lock_guard lock(mutex_);
  dropped = std::move(joiner_);
}

TaskStateBase* current_task() noexcept { return t_current; }

Waker suspend_current(std::coroutine_handle<> h) {
  if (!t_current) {
    logger.error("rt: a runtime awaitable was awaited outside a spawned task");
    std::abort();
  }
  t_current->set_resume_point(h);
  return t_current->shared_from_this();
}

std::shared_ptr<ExecutorImpl> current_executor() {
  if (t_current) return t_current->executor();
  return default_executor();
}

void report_unobserved(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    base::log::log_current_exception(logger, "rt: task failed");
  }
}

}  // namespace detail
}  // namespace kestrune::rt
