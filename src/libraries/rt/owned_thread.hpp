#pragma once
// Threads that are not sessions: named workers the process owns. Every one
// is listed in one process-wide registry while it runs, so nothing is
// detached and quit can ask each to stop and wait for all of them within one
// deadline. Session threads (rt/session_thread.hpp) are listed there too.
//
//   rt::spawn_owned("hw-probe", [tx = std::move(tx)]() mutable { (void)tx.send(probe()); });
//
//   // a worker that blocks until told otherwise gives quit a way to wake it
//   rt::spawn_owned("wake-detector", detector_loop, [] { stop_detector(); });
//
//   // an owner that joins its thread itself (a component, a device stream)
//   rt::OwnedThread reader("alsa-capture", [this] { run(); }, [this] { stopping_ = true; });
//   ...
//   reader.join();
//
// At quit: rt::stop_all_threads(deadline) calls every stop function and
// every session thread's stop, then waits; the names it returns are those
// still running at the deadline.

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::rt {

// How quit asks a worker to end: called once, from the quitting thread, while
// the worker may still run. Empty: the worker ends soon on its own.
using StopFn = std::function<void()>;

namespace detail {
struct OwnedEntry;
}

// A named thread owned by the object. Dropping it requests the stop and joins.
class OwnedThread {
 public:
  OwnedThread() = default;
  // Throws std::system_error when no thread can be made.
  OwnedThread(std::string name, std::function<void()> body, StopFn stop = {});
  ~OwnedThread();
  OwnedThread(OwnedThread&& other) noexcept;
  OwnedThread& operator=(OwnedThread&& other) noexcept;
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;

  [[nodiscard]] bool joinable() const noexcept { return entry_ != nullptr; }
  // Calls the stop function (once).
  void request_stop();
  // Waits for the body to return. Called from the thread itself, it only lets go.
  void join();
  // Waits until `deadline`; true when the body has returned (and the thread is joined).
  bool join_until(std::chrono::steady_clock::time_point deadline);
  [[nodiscard]] bool finished() const noexcept;

 private:
  std::shared_ptr<detail::OwnedEntry> entry_;
};

// Starts `body` on a new thread named `name` (Linux keeps 15 bytes of it)
// that the registry owns: it is joined when it has ended and waited for at
// quit. False when no thread can be made; nothing of `body` runs then.
[[nodiscard]] bool spawn_owned(std::string name, std::function<void()> body, StopFn stop = {});

// The same for a body that can only be moved (it holds a one-shot sender or
// a unique_ptr): it is kept behind a shared pointer, so what it holds still
// goes when it returns.
template <class F>
  requires(std::invocable<F&> && !std::copy_constructible<F>)
[[nodiscard]] bool spawn_owned(std::string name, F body, StopFn stop = {}) {
  auto held = std::make_shared<F>(std::move(body));
  return spawn_owned(std::move(name), std::function<void()>([held] { (*held)(); }), std::move(stop));
}

// The quit path's end for every thread: the stop functions of every owned
// thread and every session thread's stop first, then a wait until `deadline`.
// Returns the names of the threads still running then (empty: all ended and
// joined). Later spawns are still accepted and waited for by a later call.
[[nodiscard]] std::vector<std::string> stop_all_threads(std::chrono::steady_clock::time_point deadline);

// The names of the owned and session threads running now (for the log and tests).
[[nodiscard]] std::vector<std::string> running_thread_names();

namespace detail {
// Session threads take part in stop_all_threads through these.
struct StoppableThread {
  virtual ~StoppableThread() = default;
  virtual void request_stop_for_quit() = 0;
  [[nodiscard]] virtual bool ended() const = 0;
  [[nodiscard]] virtual std::string thread_name() const = 0;
};
void register_stoppable(StoppableThread* thread);
void unregister_stoppable(StoppableThread* thread);
}  // namespace detail

}  // namespace kestrune::rt
