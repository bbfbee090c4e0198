#include "net/io.hpp"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace kestrune::net {

namespace {

struct Pool {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  std::promise<void> finished;
  std::future<void> ended = finished.get_future();
  // One thread: the websocket's coroutines must resume on the thread they
  // were suspended on. With two, a coroutine resumed by the other thread
  // used the first one's per-thread handler memory (seen by the thread
  // sanitizer, and as heap corruption in relayed transfers).
  std::thread thread{[this] {
    context.run();
    finished.set_value();
  }};
};

Pool* pool = nullptr;

// At exit the network thread stops before OpenSSL frees its tables: a TLS
// handshake still running on it would otherwise read freed memory while the
// process ends.
// A handler stuck past a moment is left to the end of the process rather
// than holding the exit up.
void stop_at_exit() {
  pool->context.stop();
  if (pool->thread.get_id() == std::this_thread::get_id()) return;
  if (pool->ended.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
    pool->thread.join();
  else
    pool->thread.detach();
}

}  // namespace

boost::asio::any_io_executor io_executor() {
  static Pool* const made = [] {
    // OpenSSL registers its own clean-up when it starts; exit handlers run
    // last registered first, so ours, registered after it, runs before it.
    OPENSSL_init_ssl(0, nullptr);
    pool = new Pool;  // lives until the process ends
    std::atexit(stop_at_exit);
    return pool;
  }();
  return made->context.get_executor();
}

}  // namespace kestrune::net
