#include "net/io.hpp"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "rt/owned_thread.hpp"

namespace kestrune::net {

namespace {

struct Pool {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  std::atomic<std::thread::id> runner{};
  std::mutex mutex;  // guards `thread` when it is started again
  // One thread: the websocket's coroutines must resume on the thread they
  // were suspended on. With two, a coroutine resumed by the other thread
  // used the first one's per-thread handler memory (seen by the thread
  // sanitizer, and as heap corruption in relayed transfers). Quit stops it
  // with every other thread.
  rt::OwnedThread thread = start();

  rt::OwnedThread start() {
    return rt::OwnedThread(
        "net-io",
        [this] {
          runner = std::this_thread::get_id();
          context.run();
        },
        [this] { context.stop(); });
  }

  // A process that goes on after the threads were stopped (a test of the
  // quit path) gets its network back with its next connection: the context
  // and the executors handed out so far run again on a new thread.
  void run_again_if_stopped() {
    std::lock_guard lock(mutex);
    if (!thread.finished()) return;
    thread.join();
    context.restart();
    thread = start();
  }
};

Pool* pool = nullptr;

// At exit the network thread stops before OpenSSL frees its tables: a TLS
// handshake still running on it would otherwise read freed memory while the
// process ends. This holds when quit never ran (tests, an early exit); after
// quit the thread has already ended.
// A handler stuck past a moment is left to the end of the process rather
// than holding the exit up.
void stop_at_exit() {
  if (pool->runner.load() == std::this_thread::get_id()) return;
  std::lock_guard lock(pool->mutex);
  pool->thread.request_stop();
  (void)pool->thread.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(2));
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
  made->run_again_if_stopped();
  return made->context.get_executor();
}

}  // namespace kestrune::net
