/*
 * Runs an Asio io_context on a set of named threads and lets tasks post jobs to it. Shutdown goes
 * in a fixed order: stop the context, join the threads, destroy the remaining tasks, then free the
 * context with its queue. Thread-local pointers tell a thread which pool it belongs to and, with
 * local_io, which context its sockets and timers use.
 */
#include "rt/detail/context_pool.hpp"

#include <pthread.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <optional>
#include <shared_mutex>

#include "rt/log.hpp"

namespace kestrune::rt::detail {

namespace {
thread_local boost::asio::io_context* t_io = nullptr;
}

class ContextPool::Impl final : public ExecutorImpl {
 public:
  Impl() : context_(std::make_unique<boost::asio::io_context>()), work_(context_->get_executor()) {}

  void post(Job job) override {
    std::shared_lock lock(mutex_);
    if (context_) boost::asio::post(*context_, std::move(job));
  }

  bool running_in_this_thread() const override { return t_pool == this; }

  void run_thread(const std::string& name, bool local_io) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    t_pool = this;
    if (local_io) t_io = context_.get();
    for (;;) {
      try {
        // While work_ is held, an idle run() waits for jobs instead of returning, so a normal
        // return means the pool is stopping; after an exception the loop enters it again.
        context_->run();
        break;
      } catch (const std::exception& e) {
        // A handler that throws must not take the pool thread down with it.
        logger.error("rt: a job on {} failed: {}", name, e.what());
      }
    }
    t_pool = nullptr;
    t_io = nullptr;
    running_.fetch_sub(1, std::memory_order_acq_rel);
  }

  void add_thread() { running_.fetch_add(1, std::memory_order_acq_rel); }
  [[nodiscard]] bool threads_ended() const noexcept { return running_.load(std::memory_order_acquire) == 0; }

  boost::asio::io_context& context() { return *context_; }

  void stop() {
    work_.reset();
    std::shared_lock lock(mutex_);
    if (context_) context_->stop();
  }

  void shut_down() {
    // Task frames may own sockets or timers bound to the context, so they go while it still
    // exists.
    destroy_all_tasks();
    std::unique_ptr<boost::asio::io_context> context;
    {
      std::unique_lock lock(mutex_);
      context = std::move(context_);
    }
    // Destroyed outside the lock: dropped handlers may post (and be dropped) in turn.
    context.reset();
  }

 private:
  static thread_local const Impl* t_pool;
  // Held shared to post or stop and exclusively to take the context away, so post() sees either a
  // live context or null.
  std::shared_mutex mutex_;
  std::unique_ptr<boost::asio::io_context> context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::atomic<unsigned> running_{0};
};

thread_local const ContextPool::Impl* ContextPool::Impl::t_pool = nullptr;

ContextPool::ContextPool(std::string name, unsigned threads, bool local_io)
    : impl_(std::make_shared<Impl>()) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    // Counted before the thread exists: if the thread counted itself, threads_ended() could be
    // true before it had begun.
    impl_->add_thread();
    threads_.emplace_back([impl = impl_.get(), name, local_io] { impl->run_thread(name, local_io); });
  }
}

ContextPool::~ContextPool() {
  stop_threads();
  shut_down();
}

boost::asio::io_context& ContextPool::context() { return impl_->context(); }

Executor ContextPool::executor() const { return Executor(impl_); }

void ContextPool::stop_threads() {
  impl_->stop();
  join();
}

void ContextPool::join() {
  // A thread cannot join itself, so a pool thread calling this skips its own entry. Threads
  // already joined are skipped too, which lets the destructor repeat an earlier stop_threads().
  for (auto& t : threads_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void ContextPool::shut_down() { impl_->shut_down(); }

bool ContextPool::threads_ended() const noexcept { return impl_->threads_ended(); }

boost::asio::io_context* thread_io_context() noexcept { return t_io; }

}  // namespace kestrune::rt::detail
