/*
 * Runs named threads and keeps an entry for each in one process-wide registry, from just before
 * the thread starts until a later start or quit finds it ended. An entry is shared by the
 * registry, its running thread and, for an OwnedThread, the owner. The entry's mutex guards its
 * flags and the registry's mutex guards the lists; where both are held, the registry's is taken
 * first. A thread marks its entry ended once its body is gone, waiters wake on that mark, and the
 * std::thread is joined only afterwards.
 */
#include "rt/owned_thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "rt/log.hpp"

namespace kestrune::rt {

namespace detail {

struct OwnedEntry {
  std::string name;
  StopFn stop;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  bool stop_called = false;
  bool joined = false;
  bool owned_by_registry = false;

  // The flag is set and the function copied under the lock, but the call is made without it, so a
  // slow stop function does not keep the thread from recording its end. The body may still return
  // between the unlock and the call, so a stop function must tolerate a worker that has just
  // ended.
  void call_stop() {
    StopFn fn;
    {
      std::lock_guard lock(mutex);
      if (stop_called || ended) return;
      stop_called = true;
      fn = stop;
    }
    if (!fn) return;
    try {
      fn();
    } catch (const std::exception& e) {
      logger.error("rt: stopping thread {} failed: {}", name, e.what());
    }
  }

  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return ended_cv.wait_until(lock, deadline, [this] { return ended; });
  }

  // Joins once the body has returned; the joining is then immediate.
  void join_ended() {
    std::lock_guard lock(mutex);
    if (joined || !ended) return;
    joined = true;
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // the body's own last act: its end is already recorded
    else if (thread.joinable())
      thread.join();
  }

  [[nodiscard]] bool has_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
};

namespace {

// Never destroyed: threads may still be listed when the process ends, and a
// joinable std::thread destroyed at exit would terminate the process.
struct Registry {
  std::mutex mutex;
  std::list<std::shared_ptr<OwnedEntry>> owned;
  std::vector<StoppableThread*> stoppable;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Drops the entries whose threads have ended: the registry's own are joined.
void reap_locked(Registry& r, std::list<std::shared_ptr<OwnedEntry>>& out) {
  for (auto it = r.owned.begin(); it != r.owned.end();) {
    // Taken before the splice: afterwards `it` belongs to `out`, and stepping on from there would
    // walk the wrong list.
    auto next = std::next(it);
    if ((*it)->has_ended()) out.splice(out.end(), r.owned, it);
    it = next;
  }
}

// An entry made for an OwnedThread just leaves the list here; its owner still holds it and does
// the joining.
void join_reaped(std::list<std::shared_ptr<OwnedEntry>>& reaped) {
  for (auto& e : reaped)
    if (e->owned_by_registry) e->join_ended();
}

std::shared_ptr<OwnedEntry> start(std::string name, std::function<void()> body, StopFn stop,
                                  bool owned_by_registry) {
  auto entry = std::make_shared<OwnedEntry>();
  entry->name = std::move(name);
  entry->stop = std::move(stop);
  entry->owned_by_registry = owned_by_registry;
  auto& r = registry();
  std::list<std::shared_ptr<OwnedEntry>> reaped;
  {
    std::lock_guard lock(r.mutex);
    reap_locked(r, reaped);
    // Listed before it runs, so a quit that comes at once still waits for it.
    r.owned.push_back(entry);
    try {
      // Held until the std::thread is stored. A body that returns at once must take this mutex to
      // mark its end, so nobody can see `ended` while `thread` is still being assigned.
      std::lock_guard entry_lock(entry->mutex);
      entry->thread = std::thread([entry, body = std::move(body)]() mutable {
        // Linux refuses a longer name outright instead of shortening it, hence the cut:
        // "notification-daemon" shows up as "notification-da". The entry keeps the full name for
        // the log and for quit's list.
        pthread_setname_np(pthread_self(), entry->name.substr(0, 15).c_str());
        try {
          body();
        } catch (const std::exception& e) {
          logger.error("rt: thread {} failed: {}", entry->name, e.what());
        }
        body = nullptr;  // what it captured goes before the end is told
        {
          std::lock_guard lock(entry->mutex);
          entry->ended = true;
        }
        // The lambda holds its own reference to the entry, so the condition variable outlives this
        // call even when a waiter lets go at once.
        entry->ended_cv.notify_all();
      });
    } catch (const std::system_error&) {
      // The registry lock has been held since the push, so the last entry is still the one that
      // failed to start.
      r.owned.pop_back();
      join_reaped(reaped);
      throw;
    }
  }
  join_reaped(reaped);
  return entry;
}

}  // namespace

void register_stoppable(StoppableThread* thread) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.stoppable.push_back(thread);
}

void unregister_stoppable(StoppableThread* thread) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.stoppable, thread);
}

}  // namespace detail

OwnedThread::OwnedThread(std::string name, std::function<void()> body, StopFn stop)
    : entry_(detail::start(std::move(name), std::move(body), std::move(stop), false)) {}

OwnedThread::~OwnedThread() {
  if (!entry_) return;
  request_stop();
  join();
}

OwnedThread::OwnedThread(OwnedThread&& other) noexcept : entry_(std::move(other.entry_)) {}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
  if (this != &other) {
    // The worker held so far is stopped and waited for before the new one is taken over, so an
    // assignment can block until the old body returns.
    if (entry_) {
      request_stop();
      join();
    }
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void OwnedThread::request_stop() {
  if (entry_) entry_->call_stop();
}

void OwnedThread::join() {
  if (!entry_) return;
  if (entry_->thread.get_id() != std::this_thread::get_id())
    entry_->wait_until(std::chrono::steady_clock::time_point::max());
  else {
    // A thread cannot wait for its own end, so it detaches itself. Marking it joined first makes a
    // later join_ended leave the handle alone; the registry still lists the entry until it has
    // ended, so quit goes on waiting for it.
    std::lock_guard lock(entry_->mutex);
    entry_->joined = true;
    entry_->thread.detach();
    entry_.reset();
    return;
  }
  entry_->join_ended();
  entry_.reset();
}

bool OwnedThread::join_until(std::chrono::steady_clock::time_point deadline) {
  if (!entry_) return true;
  // On a timeout the entry is kept, so the caller can try again or join later.
  if (!entry_->wait_until(deadline)) return false;
  entry_->join_ended();
  entry_.reset();
  return true;
}

bool OwnedThread::finished() const noexcept { return !entry_ || entry_->has_ended(); }

bool spawn_owned(std::string name, std::function<void()> body, StopFn stop) {
  try {
    (void)detail::start(std::move(name), std::move(body), std::move(stop), true);
    return true;
  } catch (const std::system_error& e) {
    logger.error("rt: no thread could be started: {}", e.what());
    return false;
  }
}

std::vector<std::string> stop_all_threads(std::chrono::steady_clock::time_point deadline) {
  auto& r = detail::registry();
  std::list<std::shared_ptr<detail::OwnedEntry>> owned;
  {
    // Under the lock: a session thread unlists itself before it is destroyed.
    std::lock_guard lock(r.mutex);
    owned = r.owned;
    // The registry mutex is not recursive, so request_stop_for_quit must not register or
    // unregister a thread, nor spawn one.
    for (auto* s : r.stoppable) s->request_stop_for_quit();
  }
  // All stops go out before the first wait, so the workers wind down side by side. They are called
  // on the copied list without the registry lock, so a stop function may itself start or list
  // threads.
  for (auto& e : owned) e->call_stop();

  std::vector<std::string> late;
  for (auto& e : owned) {
    // The deadline is shared. If the first worker uses it up, the others get no more time, but one
    // that has already ended still counts as ended, because the flag is checked even after the
    // deadline.
    if (!e->wait_until(deadline)) {
      late.push_back(e->name);
      continue;
    }
    if (e->owned_by_registry) e->join_ended();
  }
  {
    std::list<std::shared_ptr<detail::OwnedEntry>> reaped;
    std::lock_guard lock(r.mutex);
    detail::reap_locked(r, reaped);
  }
  // Session threads end once their main task has; their owners join them.
  for (;;) {
    std::vector<std::string> running;
    {
      std::lock_guard lock(r.mutex);
      for (auto* s : r.stoppable)
        if (!s->ended()) running.push_back(s->thread_name());
    }
    // Checked after the names are collected, so session threads are looked at once even when the
    // deadline has already passed.
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) {
      late.insert(late.end(), running.begin(), running.end());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return late;
}

std::vector<std::string> running_thread_names() {
  auto& r = detail::registry();
  std::vector<std::string> names;
  std::lock_guard lock(r.mutex);
  for (auto& e : r.owned)
    if (!e->has_ended()) names.push_back(e->name);
  for (auto* s : r.stoppable)
    if (!s->ended()) names.push_back(s->thread_name());
  return names;
}

}  // namespace kestrune::rt
