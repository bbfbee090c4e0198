#pragma once
// A pool of threads running one Asio io_context, seen by tasks as an
// Executor: the worker pool, the blocking pool and each session thread.

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rt/task.hpp"

namespace kestrune::rt::detail {

class ContextPool {
 public:
  // Starts `threads` threads named `name` (cut to the 15 bytes Linux keeps).
  // With `local_io`, the context is also the one its threads give to the
  // sockets and timers of their tasks (thread_io_context()).
  ContextPool(std::string name, unsigned threads, bool local_io = false);
  ~ContextPool();
  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;

  [[nodiscard]] boost::asio::io_context& context();
  [[nodiscard]] Executor executor() const;

  // Stops the context and joins the threads; queued work is not run.
  void stop_threads();
  // After stop_threads(): destroys the tasks still alive here, then the
  // context with its queued work. Later posts are dropped.
  void shut_down();
  // Waits for the threads to return (they do once the context is stopped).
  void join();
  // True once every thread has returned from the context (it may not be joined yet).
  [[nodiscard]] bool threads_ended() const noexcept;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
  std::vector<std::thread> threads_;
};

// The context of the pool running the calling thread, when that pool was made
// with `local_io`; else null.
[[nodiscard]] boost::asio::io_context* thread_io_context() noexcept;

}  // namespace kestrune::rt::detail
