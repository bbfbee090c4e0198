#pragma once
// Loading "prefs.json" and saving it debounced: every change parks the newest
// record and wakes the "prefs-writer" thread, which writes once no change has
// come for 400 ms. The quit path and the updater's restart flush at once. A
// save that fails is reported (base/save_report.hpp) and its record kept, to
// be written with the next change or flush.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "base/error.hpp"
#include "base/save_report.hpp"
#include "models/prefs.hpp"

namespace kestrune::settings {

// The file's record, or the default one when there is no usable file. A file
// that exists but cannot be used stays untouched here; the next write moves it
// aside ("prefs.json.invalid") before replacing it. Never fails.
[[nodiscard]] models::Prefs load_prefs();

// The file as the log and the window name it when a save fails.
inline constexpr base::saves::SavedFile kPrefsFile{"prefs.json", "your settings"};

// Parks `prefs` (replacing any record still parked) and wakes the writer,
// starting it on first use. Never blocks on the file.
void save_prefs(models::Prefs prefs);

// Writes the parked record now, if there is one, after any write already
// under way; returns once it is on disk. False when the write failed: the
// record then stays parked (unless a newer one came meanwhile) for the next
// change or flush to write.
bool flush_prefs();

// Replaces "prefs.json" atomically through "prefs.json.tmp" and reports how
// that went; on failure the previous file stays whole.
[[nodiscard]] Result<void> write_prefs(const models::Prefs& prefs);

// The newest record not yet written. `mutex` guards the slot only and is
// never held across a write, so save_prefs() never waits for the disk;
// `write_mutex`, held by flush_prefs() from taking a record until it is
// written, keeps two writes from overlapping or landing out of order.
struct PendingPrefs {
  std::mutex mutex;
  std::optional<models::Prefs> record;
  std::mutex write_mutex;
};
extern PendingPrefs& PENDING_PREFS;

}  // namespace kestrune::settings

namespace kestrune::settings::prefs_writer {

using TimePoint = std::chrono::steady_clock::time_point;

// The time source of the debounce; tests substitute one they advance by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
  // Blocks on `cv` (whose mutex `lock` holds) until notified, or until
  // `deadline` when one is given. Spurious returns are allowed.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::optional<TimePoint> deadline) = 0;
};

// The monotonic clock of the system.
[[nodiscard]] Clock& steady_clock();

// An unbounded queue of wake signals that carry nothing; sending never blocks.
class WakeQueue {
 public:
  explicit WakeQueue(Clock& clock) : clock_(clock) {}
  void send();
  void close();

  enum class Wait { woken, timed_out, closed };
  // Takes one wake; waits without limit, or until `deadline` when given.
  [[nodiscard]] Wait next(std::optional<TimePoint> deadline = std::nullopt);

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

// The writer's loop: wait for a wake, then for `quiet` without a further one
// (each wake restarts that wait), then `flush`; ends when the queue closes,
// after a last `flush` of what may still be parked.
void run(WakeQueue& wakes, Clock& clock, std::chrono::milliseconds quiet, const std::function<void()>& flush);

inline constexpr std::chrono::milliseconds kQuietPeriod{400};

}  // namespace kestrune::settings::prefs_writer
