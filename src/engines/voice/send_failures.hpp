#pragma once
// Audio packets the call could not send (no path yet, or their encryption
// failed): counted, the first one logged at once and later ones at most once
// a second with how many failed since, so that a call whose every packet
// fails (fifty a second) neither hides it nor floods the log.

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "rt/clock.hpp"

namespace kestrune::voice {

class SendFailures {
 public:
  // One packet that failed with `error`; true when this one was logged.
  bool note(const Error& error);
  // Every failure so far.
  [[nodiscard]] std::uint64_t total() const { return total_; }

 private:
  std::uint64_t total_ = 0;
  std::uint64_t unlogged_ = 0;  // failures since the last line
  std::optional<rt::Instant> logged_at_;
};

}  // namespace kestrune::voice
