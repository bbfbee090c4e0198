#include "session/wake.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>

#include "base/log.hpp"
#include "rt/combinators.hpp"
#include "rt/owned_thread.hpp"

namespace kestrune::session::wake {

namespace {

const base::log::Logger wake_log("wake");

// The detector reads the system clocks itself: it must keep running even
// while a test has installed a fake clock for the tasks. Its sleep is a wait
// that quit's stop cuts short.
void detector_loop(const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  auto prev = std::chrono::system_clock::now();
  while (!woken.wait_for(lock, stop, kCheckInterval, [] { return false; }) && !stop.stop_requested()) {
    const auto now = std::chrono::system_clock::now();
    if (is_wake(prev, now)) {
      const auto asleep = std::chrono::duration_cast<std::chrono::seconds>(now - prev).count();
      wake_log.info("woke up after ~{}s asleep, checking connections", asleep);
      report_wake();
    }
    prev = now;
  }
}

rt::WatchSender<std::uint64_t>& counter() {
  static rt::WatchSender<std::uint64_t> sender = rt::watch<std::uint64_t>(0).first;
  return sender;
}

}  // namespace

const rt::WatchSender<std::uint64_t>& wakes() { return counter(); }

void report_wake() {
  counter().send_modify([](std::uint64_t& count) { ++count; });
}

Detector::Detector() {
  try {
    thread_ = rt::OwnedThread(
        "wake-detector", [token = stop_.get_token()] { detector_loop(token); },
        [stop = stop_]() mutable { stop.request_stop(); });
  } catch (const std::system_error& e) {
    wake_log.warn("no thread for the wake detector, resumes go unnoticed: {}", e.what());
  }
}

Detector::~Detector() {
  stop_.request_stop();
  thread_ = {};
}

bool is_wake(rt::WallTime prev, rt::WallTime now) { return now >= prev && now - prev > kWakeGap; }

rt::Task<bool> backoff(rt::Duration duration) {
  auto subscription = wakes().subscribe();
  auto first = co_await rt::select(rt::sleep(duration), subscription.changed());
  // A closed counter cannot happen (the sender lives for the process), so
  // only a real change ends the wait early.
  co_return first.index() == 1 && std::get<1>(first);
}

rt::Duration next_delay(rt::Duration delay, bool woke) {
  if (woke) return kFirstDelay;
  return std::min<rt::Duration>(delay * 2, kMaxDelay);
}

}  // namespace kestrune::session::wake
