/*
 * Runs a session's main task on a thread of its own and ends that thread when the task ends or a
 * stop arrives. The constructors build a one-thread pool, and start() spawns a wrapper on it that
 * waits for whichever comes first, then stops the pool's context. SessionThreads keeps a list of
 * such sessions and clears out finished ones whenever a new one starts.
 */
#include "rt/session_thread.hpp"

#include "rt/combinators.hpp"
#include "rt/detail/context_pool.hpp"
#include "rt/log.hpp"

namespace kestrune::rt {

namespace {

Task<void> run_session(std::string name, Task<void> main, OneshotReceiver<> external,
                       OneshotReceiver<> internal, boost::asio::io_context* context) {
  try {
    co_await select(std::move(main), external.recv(), internal.recv());
  } catch (const std::exception& e) {
    logger.error("rt: session {} failed: {}", name, e.what());
  }
  // Reached after a logged failure too; without it the thread would keep running its context after
  // the session is over. The pointer stays valid because the destructor joins before it drops the
  // pool.
  context->stop();
}

}  // namespace

SessionThread::SessionThread(std::string name, Task<void> main, OneshotReceiver<> stop)
    : name_(std::move(name)), pool_(std::make_unique<detail::ContextPool>(name_, 1, true)) {
  start(std::move(main), std::move(stop));
}

SessionThread::SessionThread(std::string name, Task<void> main)
    : name_(std::move(name)), pool_(std::make_unique<detail::ContextPool>(name_, 1, true)) {
  auto [never_tx, never_rx] = oneshot<>();
  // Kept for the life of the session, so the receiver waits on a sender that still exists and only
  // the internal stop or the main task ends the session.
  unused_external_.emplace(std::move(never_tx));
  start(std::move(main), std::move(never_rx));
}

void SessionThread::start(Task<void> main, OneshotReceiver<> external) {
  auto [stop_tx, stop_rx] = oneshot<>();
  stop_.emplace(std::move(stop_tx));
  main_ = spawn(pool_->executor(), run_session(name_, std::move(main), std::move(external),
                                               std::move(stop_rx), &pool_->context()));
  // Listed last: from here on the quitting thread may call into this object, which needs the
  // members set above.
  detail::register_stoppable(this);
}

SessionThread::~SessionThread() {
  // Comes first because quit calls listed sessions under the registry lock: once this returns, no
  // such call is under way or can follow.
  detail::unregister_stoppable(this);
  request_stop();
  join();
  main_ = JoinHandle<void>();
  pool_.reset();
}

void SessionThread::request_stop() {
  std::lock_guard lock(stop_mutex_);
  if (stop_) stop_->send();
}

bool SessionThread::ended() const { return pool_->threads_ended(); }

void SessionThread::join() { pool_->join(); }

// Tells that the wrapper task is over, which can be true slightly before ended(), when the thread
// itself has gone.
bool SessionThread::finished() const { return main_.ended(); }

Executor SessionThread::executor() const { return pool_->executor(); }

boost::asio::io_context& SessionThread::io_context() { return pool_->context(); }

void SessionThreads::start(std::string name, Task<void> main) {
  std::list<std::unique_ptr<SessionThread>> finished;  // joined outside the lock
  std::lock_guard lock(mutex_);
  for (auto it = running_.begin(); it != running_.end();) {
    auto next = std::next(it);
    if ((*it)->finished()) finished.splice(finished.end(), running_, it);
    it = next;
  }
  running_.push_back(std::make_unique<SessionThread>(std::move(name), std::move(main)));
}

// Asks no session to stop, so it lasts until each ends by itself or is stopped elsewhere. The list
// is swapped out so the lock is free during the wait; a session started meanwhile is not waited
// for.
void SessionThreads::join_all() {
  std::list<std::unique_ptr<SessionThread>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(running_);
  }
  for (auto& thread : all) thread->join();
}

}  // namespace kestrune::rt
