#pragma once
// GLib main contexts of threads other than the UI's: a context made the
// calling thread's default while it lives, and a registry thread that runs a
// GLib main loop on a context of its own (the desktop's D-Bus services, and
// the test fakes of them).
//
//   rt::GlibLoopThread service("tray", [&] { return publish(); }, [&] { unpublish(); });
//   service.invoke([&] { emit_new_icon(); });  // on the loop's thread, at its next turn
//   // dropping it (or quit's stop_all_threads) quits the loop and joins the thread

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "rt/owned_thread.hpp"

namespace kestrune::rt {

// A new main context, the calling thread's default until it is dropped, so
// that the signals and replies a blocking call waits for are dispatched on
// this thread and no other (a pool or encode thread must not iterate the
// UI's default context).
class ThreadMainContext {
 public:
  ThreadMainContext();
  ~ThreadMainContext();
  ThreadMainContext(const ThreadMainContext&) = delete;
  ThreadMainContext& operator=(const ThreadMainContext&) = delete;

  [[nodiscard]] GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

// A thread named `name` that runs a GLib main loop on a context of its own,
// made its default. On that thread, with the context current: `setup` first,
// which says whether the loop runs at all; then the loop, until the owner
// drops this (or quit stops it); then `teardown`, always. The constructor
// returns once `setup` has returned.
//
// The program's threads are the registry's (rt/owned_thread.hpp), so quit
// stops them and waits for them. A test's stand-in for another process
// (`Listed::no`) is not: the program's quit must not end the peer it talks to.
class GlibLoopThread {
 public:
  using Setup = std::function<bool()>;
  using Teardown = std::function<void()>;
  enum class Listed : bool { no, yes };

  // Throws std::system_error when no thread can be made; nothing of `setup`
  // or `teardown` has run then.
  GlibLoopThread(std::string name, Setup setup, Teardown teardown = {}, Listed listed = Listed::yes);
  // Quits the loop and joins the thread.
  ~GlibLoopThread();
  GlibLoopThread(const GlibLoopThread&) = delete;
  GlibLoopThread& operator=(const GlibLoopThread&) = delete;

  // What `setup` answered: false when the loop did not run.
  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] GMainContext* context() const { return context_.get(); }
  // Runs `fn` on the loop's thread at its next turn; dropped unrun when the
  // loop has ended.
  void invoke(std::function<void()> fn) const;
  // Quits the loop and waits for the thread to end (teardown included).
  void stop();

 private:
  std::shared_ptr<GMainContext> context_;
  std::shared_ptr<GMainLoop> loop_;
  bool started_ = false;
  OwnedThread listed_;
  std::thread unlisted_;
};

}  // namespace kestrune::rt
