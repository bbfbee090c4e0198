#include "screenshare/listen.hpp"

#include <system_error>

#include "base/log.hpp"
#include "rt/session_thread.hpp"

namespace kestrune::screenshare::listen {

namespace {

const base::log::Logger logger("listen");

rt::SessionThreads& session_threads() {
  static auto* threads = new rt::SessionThreads;  // outlives every session, never destroyed at exit
  return *threads;
}

}  // namespace

void spawn(ListenArgs args) {
  try {
    session_threads().start("listen-party", listen_session(std::move(args)));
  } catch (const std::system_error& e) {
    logger.warn("listen: couldn't start thread: {}", e.what());
  }
}

void join() { session_threads().join_all(); }

rt::Task<void> listen_session(ListenArgs args) {
  logger.error("listen session: {}", "listen-along is not available");
  args.ended.send(std::monostate{});
  co_return;
}

}  // namespace kestrune::screenshare::listen
