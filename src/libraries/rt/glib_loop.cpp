#include "rt/glib_loop.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace kestrune::rt {

ThreadMainContext::ThreadMainContext() : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
}

ThreadMainContext::~ThreadMainContext() {
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

namespace {

// Queued on the loop's own context, so the quit lands whether the loop is
// running, about to run or already past it. The loop is held by the queued
// call, so the owner may let go meanwhile.
void quit_at_next_turn(const std::shared_ptr<GMainLoop>& loop) {
  g_main_context_invoke_full(
      g_main_loop_get_context(loop.get()), G_PRIORITY_DEFAULT,
      [](gpointer held) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(held));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop.get()), [](gpointer held) { g_main_loop_unref(static_cast<GMainLoop*>(held)); });
}

}  // namespace

GlibLoopThread::GlibLoopThread(std::string name, Setup setup, Teardown teardown, Listed listed)
    : context_(g_main_context_new(), g_main_context_unref),
      loop_(g_main_loop_new(context_.get(), FALSE), g_main_loop_unref) {
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  bool run = false;
  // `setup` and the locals above live until the wait below is over; the
  // thread uses them only before it says it is ready.
  auto body = [&, context = context_, loop = loop_, teardown = std::move(teardown)] {
    g_main_context_push_thread_default(context.get());
    const bool go = !setup || setup();
    {
      std::lock_guard lock(mutex);
      run = go;
      ready = true;
      cv.notify_all();  // under the lock: the constructor and its locals may end right after
    }
    if (go) g_main_loop_run(loop.get());
    if (teardown) teardown();
    g_main_context_pop_thread_default(context.get());
  };
  if (listed == Listed::yes) {
    listed_ = OwnedThread(std::move(name), std::move(body), [loop = loop_] { quit_at_next_turn(loop); });
  } else {
    unlisted_ = std::thread(std::move(body));
    pthread_setname_np(unlisted_.native_handle(), name.substr(0, 15).c_str());
  }
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return ready; });
  started_ = run;
}

GlibLoopThread::~GlibLoopThread() { stop(); }

void GlibLoopThread::stop() {
  if (!listed_.joinable() && !unlisted_.joinable()) return;
  quit_at_next_turn(loop_);  // once more for a listed one is harmless: the loop has ended or ends now
  if (listed_.joinable()) listed_.join();
  if (unlisted_.joinable()) unlisted_.join();
}

void GlibLoopThread::invoke(std::function<void()> fn) const {
  g_main_context_invoke_full(
      context_.get(), G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace kestrune::rt
