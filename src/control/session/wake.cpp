#include "session/wake.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>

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

struct Wakes {
  rt::WatchSender<std::uint64_t> sender;
};

Wakes& instance() {
  static Wakes wakes = [] {
    auto [tx, rx] = rt::watch<std::uint64_t>(0);
    (void)rx;
    std::stop_source stop;
    if (!rt::spawn_owned(
            "wake-detector", [token = stop.get_token()] { detector_loop(token); },
            [stop]() mutable { stop.request_stop(); })) {
      std::fputs("spawn wake detector\n", stderr);
      std::abort();
    }
    return Wakes{std::move(tx)};
  }();
  return wakes;
}

}  // namespace

const rt::WatchSender<std::uint64_t>& wakes() { return instance().sender; }

void report_wake() {
  instance().sender.send_modify([](std::uint64_t& count) { ++count; });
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
