#include "net/io.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace kestrune::net {

boost::asio::any_io_executor io_executor() {
  struct Pool {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::vector<std::thread> threads;
    Pool() {
      // One thread: the websocket's coroutines must resume on the thread they
      // were suspended on. With two, a coroutine resumed by the other thread
      // used the first one's per-thread handler memory (seen by the thread
      // sanitizer, and as heap corruption in relayed transfers).
      threads.emplace_back([this] { context.run(); });
      threads.back().detach();
    }
  };
  static Pool* pool = new Pool;  // lives until the process ends
  return pool->context.get_executor();
}

}  // namespace kestrune::net
