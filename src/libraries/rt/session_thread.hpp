#pragma once
// A session (voice, screen share, viewing, a transfer) on its own named
// thread with its own single-threaded context. Its main task runs there
// until it ends or the session is stopped: by the one-shot stop signal
// firing or its sender going away, by request_stop(), or by destroying the
// SessionThread. Stopping cancels the main task; the thread ends with it.
// Timers of its tasks run on its own context, and so do the sockets they open
// on rt::local_io_context(): a wait for either wakes this thread alone.
//
//   auto [stop_tx, stop_rx] = rt::oneshot<>();
//   rt::SessionThread voice("voice-session", run_voice(std::move(events_tx)), std::move(stop_rx));
//   ...
//   stop_tx.send();   // or drop stop_tx
//
// SessionThreads owns the sessions of one kind that end on their own:
//
//   voice_threads().start("voice-session", run_voice(std::move(inputs)));
//   ...
//   voice_threads().join_all();   // the quit path, tests

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rt/channel.hpp"
#include "rt/owned_thread.hpp"
#include "rt/task.hpp"

namespace boost::asio {
class io_context;
}

namespace kestrune::rt {

namespace detail {
class ContextPool;
}

// Listed in the thread registry (rt/owned_thread.hpp), so quit stops it.
class SessionThread final : private detail::StoppableThread {
 public:
  SessionThread(std::string name, Task<void> main, OneshotReceiver<> stop);
  // Stopped only by request_stop() or destruction.
  SessionThread(std::string name, Task<void> main);
  ~SessionThread() override;  // request_stop(), then join()
  SessionThread(const SessionThread&) = delete;
  SessionThread& operator=(const SessionThread&) = delete;

  void request_stop();
  // Waits for the thread to end (after its main task has).
  void join();
  [[nodiscard]] bool finished() const;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] Executor executor() const;
  // The session's own context, for its sockets and timers.
  [[nodiscard]] boost::asio::io_context& io_context();

 private:
  void start(Task<void> main, OneshotReceiver<> external);
  void request_stop_for_quit() override { request_stop(); }
  [[nodiscard]] bool ended() const override;
  [[nodiscard]] std::string thread_name() const override { return name_; }

  std::string name_;
  std::unique_ptr<detail::ContextPool> pool_;
  std::mutex stop_mutex_;  // quit may stop it from another thread
  std::optional<OneshotSender<>> stop_;
  std::optional<OneshotSender<>> unused_external_;
  JoinHandle<void> main_;
};

// The session threads one owner started. Nothing is detached: a finished
// thread is joined and dropped when the next one starts, and join_all()
// waits for the rest. Safe to use from any thread.
class SessionThreads {
 public:
  // Starts `main` on a new SessionThread; throws std::system_error when no
  // thread can be made.
  void start(std::string name, Task<void> main);
  // Waits until every thread started so far has ended; starts made meanwhile
  // are waited for by the next call.
  void join_all();

 private:
  std::mutex mutex_;
  std::list<std::unique_ptr<SessionThread>> running_;
};

}  // namespace kestrune::rt
