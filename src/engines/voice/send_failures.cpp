/*
 * Counts each failure, then chooses between two log lines and silence by the time since the last
 * line. Only a logged line restarts that second and clears the unlogged count.
 */
#include "voice/send_failures.hpp"

#include <chrono>

#include "voice/log.hpp"

namespace kestrune::voice {

bool SendFailures::note(const Error& error) {
  ++total_;
  ++unlogged_;
  const auto now = rt::clock()->now();
  if (!logged_at_) {
    logger.warn("voice: couldn't send an audio packet: {}", error.message());
  } else if (now - *logged_at_ >= std::chrono::seconds(1)) {
    logger.warn("voice: {} more audio packets couldn't be sent ({} in all), the last: {}", unlogged_, total_,
                error.message());
  } else {
    return false;
  }
  logged_at_ = now;
  unlogged_ = 0;
  return true;
}

}  // namespace kestrune::voice
