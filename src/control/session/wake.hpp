#pragma once
// Resume-from-sleep detection. A thread compares the wall clock before and
// after short sleeps: the wall clock runs on through a suspend while the
// sleeping thread does not, so after a resume one step seems to have lasted
// far longer than its sleep. Everyone who waits on the network (reconnect
// waits, the event socket, the updater) watches the counter and starts over.
//
//   bool woke = co_await session::wake::backoff(delay);   // true: cut short by a wake

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "rt/owned_thread.hpp"
#include "rt/task.hpp"

namespace kestrune::session::wake {

// A step of more than this between two checks counts as a wake.
inline constexpr std::chrono::seconds kWakeGap{12};
// How long the detector sleeps between its checks.
inline constexpr std::chrono::seconds kCheckInterval{2};

// The process-wide wake counter (starts at 0, raised by 1 per detected
// resume); callers take their own subscription (which has seen the current
// value).
[[nodiscard]] const rt::WatchSender<std::uint64_t>& wakes();

// The "wake-detector" thread, which raises the counter at each resume it
// sees while it lives; the program's owner holds one. The quit's thread stop
// or its end stops the thread. Without a thread (none could be made) it is
// logged and no resume is detected.
class Detector {
 public:
  Detector();
  ~Detector();
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

 private:
  std::stop_source stop_;
  rt::OwnedThread thread_;
};

// Raises the counter and wakes every subscriber. The detector calls it; so
// may anything else that learns of a resume (and tests).
void report_wake();

// Whether the wall clock moving from `prev` to `now` between two checks is a
// wake: a forward gap of more than 12 s. A clock that went backwards is none.
[[nodiscard]] bool is_wake(rt::WallTime prev, rt::WallTime now);

// Waits `duration` on the installed clock: false after the whole duration,
// true as soon as a wake is reported during the wait.
[[nodiscard]] rt::Task<bool> backoff(rt::Duration duration);

// The reconnect delay rule shared by the server connections and the DM links:
// back to 1 s after a wake, else doubled up to 30 s.
[[nodiscard]] rt::Duration next_delay(rt::Duration delay, bool woke);
inline constexpr std::chrono::seconds kFirstDelay{1};
inline constexpr std::chrono::seconds kMaxDelay{30};

}  // namespace kestrune::session::wake
