/*
 * Builds the one runtime of the process: an executor that feeds jobs into the GLib main loop, and
 * two thread pools. A job for the main thread is queued under a mutex and flagged as pending; the
 * GLib source sees the flag and runs the queue on the thread that iterates the default context.
 * The runtime must therefore be created on that thread, which is also the one the main-thread
 * checks compare with. A global pointer leads the free functions to the running instance, and
 * teardown stops the pool threads before it destroys tasks.
 */
#include "rt/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "rt/clock.hpp"
#include "rt/detail/context_pool.hpp"
#include "rt/log.hpp"

namespace kestrune::rt {

namespace {

std::atomic<Runtime*> g_current{nullptr};

// Runs jobs on the GLib default main context through one custom source: a
// post from another thread queues the job and wakes the context; the source
// then runs the whole batch queued so far, so GTK events interleave with tasks.
class UiExecutor final : public detail::ExecutorImpl {
 public:
  UiExecutor() : context_(g_main_context_default()), thread_(std::this_thread::get_id()) {
    // Static because GLib keeps the pointer to this table for as long as the source exists.
    static GSourceFuncs funcs = {
        &UiExecutor::prepare, &UiExecutor::check, &UiExecutor::dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->owner = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_name(source_, "kestrune-ui-executor");
    g_source_attach(source_, context_);
  }

  ~UiExecutor() override { shut_down(); }

  void post(Job job) override {
    bool wake_context = false;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      // A wake is needed only for the first job of a batch from another thread. With jobs already
      // queued the source is already pending, and the main thread itself looks at its sources
      // again before it blocks.
      wake_context = jobs_.empty() && !running_in_this_thread();
      jobs_.push_back(std::move(job));
      pending_.store(true, std::memory_order_release);
    }
    if (wake_context) g_main_context_wakeup(context_);
  }

  bool running_in_this_thread() const override { return std::this_thread::get_id() == thread_; }

  // Runs from ~Runtime and again from the destructor, where it finds `stopped_` set and returns.
  // The dropped jobs are destroyed after the mutex is released, so a destructor among them that
  // posts again does not deadlock; its job is discarded.
  void shut_down() {
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      dropped.swap(jobs_);
    }
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }

 private:
  // GLib allocates the block and knows only its GSource head, so `base` must stay the first member
  // for the casts to hold.
  struct Source {
    GSource base;
    UiExecutor* owner;
  };

  static UiExecutor& owner(GSource* s) { return *reinterpret_cast<Source*>(s)->owner; }
  // A timeout of -1 sets no time limit of its own: the loop may sleep until another source is due
  // or a post wakes it.
  static gboolean prepare(GSource* s, gint* timeout) {
    *timeout = -1;
    return owner(s).pending_.load(std::memory_order_acquire);
  }
  static gboolean check(GSource* s) { return owner(s).pending_.load(std::memory_order_acquire); }
  static gboolean dispatch(GSource* s, GSourceFunc, gpointer) {
    owner(s).run_jobs();
    return G_SOURCE_CONTINUE;
  }

  // Jobs posted while the batch runs land in the emptied queue and wait for the next dispatch, so
  // a job that keeps reposting itself cannot starve GTK. GLib does not dispatch this source again
  // from inside its own dispatch, so a job that iterates the main context itself sees no further
  // jobs run meanwhile.
  void run_jobs() {
    std::deque<Job> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(jobs_);
      pending_.store(false, std::memory_order_release);
    }
    for (auto& job : batch) {
      try {
        job();
      } catch (const std::exception& e) {
        logger.error("rt: a job on the main thread failed: {}", e.what());
      }
    }
  }

  GMainContext* context_;
  std::thread::id thread_;
  GSource* source_ = nullptr;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  std::atomic<bool> pending_{false};
  bool stopped_ = false;
};

// Zero means not set. With 2 cores the defaults are 2 workers and 4 blocking threads, with 8 cores
// 8 of each; hardware_concurrency may answer 0, which gives 1 and 4.
unsigned or_default(unsigned wanted, unsigned fallback) { return wanted ? wanted : fallback; }

}  // namespace

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options)
      : ui(std::make_shared<UiExecutor>()),
        workers("rt-worker",
                or_default(options.worker_threads, std::max(1u, std::thread::hardware_concurrency()))),
        blocking("rt-blocking",
                 or_default(options.blocking_threads, std::max(4u, std::thread::hardware_concurrency()))) {}

  std::thread::id ui_thread = std::this_thread::get_id();
  std::shared_ptr<UiExecutor> ui;
  detail::ContextPool workers;
  detail::ContextPool blocking;
};

Runtime::Runtime(RuntimeOptions options) {
  Runtime* expected = nullptr;
  // The slot is claimed before the pools are built, so a second runtime aborts without having
  // started any.
  if (!g_current.compare_exchange_strong(expected, this)) {
    logger.error("rt: a second runtime was started while one is running");
    std::abort();
  }
  impl_ = std::make_unique<Impl>(options);
  detail::set_runtime_clock(options.clock);
}

Runtime::~Runtime() {
  // Threads first, so no task runs while the rest are destroyed here; then
  // every task still alive, while the contexts their sockets use still exist.
  impl_->workers.stop_threads();
  impl_->blocking.stop_threads();
  impl_->ui->destroy_all_tasks();
  impl_->workers.shut_down();
  impl_->blocking.shut_down();
  impl_->ui->destroy_all_tasks();
  impl_->ui->shut_down();
  detail::set_runtime_clock(nullptr);
  // Cleared after the teardown above, so destructors of tasks destroyed there can still reach the
  // runtime through current().
  g_current.store(nullptr);
}

Runtime& Runtime::current() {
  Runtime* rt = g_current.load(std::memory_order_acquire);
  if (!rt) {
    logger.error("rt: no runtime is running");
    std::abort();
  }
  return *rt;
}

Runtime* Runtime::try_current() noexcept { return g_current.load(std::memory_order_acquire); }

Executor Runtime::ui() const { return Executor(impl_->ui); }
Executor Runtime::workers() const { return impl_->workers.executor(); }
Executor Runtime::blocking() const { return impl_->blocking.executor(); }
boost::asio::io_context& Runtime::io_context() { return impl_->workers.context(); }
std::thread::id Runtime::ui_thread() const { return impl_->ui_thread; }

boost::asio::io_context& local_io_context() {
  if (auto* own = detail::thread_io_context()) return *own;
  return Runtime::current().io_context();
}

// Without a runtime the answer is false on every thread, so assert_ui_thread aborts a debug build
// then too.
bool is_ui_thread() {
  Runtime* rt = Runtime::try_current();
  return rt && rt->ui().running_in_this_thread();
}

void assert_ui_thread([[maybe_unused]] std::source_location where) {
#ifndef NDEBUG
  if (!is_ui_thread()) {
    logger.error("rt: {} ({}:{}) must run on the main thread", where.function_name(), where.file_name(),
                 where.line());
    std::abort();
  }
#endif
}

bool run_ui_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  assert_ui_thread();
  bool expired = false;
  guint timer = 0;
  if (limit != std::chrono::milliseconds::max()) {
    // A negative limit becomes 0 and one beyond the range of guint is cut to G_MAXUINT, about 49
    // days, instead of wrapping to a short wait.
    auto ms = static_cast<guint>(std::clamp<std::int64_t>(limit.count(), 0, G_MAXUINT));
    timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
  }
  // A predicate may change on another thread without anything reaching the
  // main context: look again every few milliseconds.
  guint poll = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  // The predicate is asked before the flag, so when it comes true in the same turn as the timeout,
  // the result is still true.
  while (!done()) {
    if (expired) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(poll);
  // A timer that fired has already removed itself, and GLib complains about removing an unknown
  // id. One that has not fired must go, since it points at the local `expired`.
  if (timer && !expired) g_source_remove(timer);
  return ok;
}

void run_until_idle() {
  if (!is_ui_thread()) return;
  // Goes on until a pass dispatches nothing, so jobs posted by the jobs it runs are run as well.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

namespace detail {
std::shared_ptr<ExecutorImpl> default_executor() { return Runtime::current().ui().impl(); }
}  // namespace detail

}  // namespace kestrune::rt
