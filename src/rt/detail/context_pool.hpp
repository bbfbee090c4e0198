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
  ContextPool(std::string name, unsigned threads);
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

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrune::rt::detail
