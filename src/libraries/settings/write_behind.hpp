#pragma once
// Files saved off the UI thread. Every save parks the newest record (dropping
// one still parked, so a burst of changes costs one write) and wakes the
// file's writer thread, which writes once no save has come for the file's
// quiet period. The thread belongs to whoever runs the writer in the
// background (the program's owner): each run has a thread of its own, so a
// later program in the same process saves in the background again. Quit
// stops the thread, which writes what is parked and ends; flush() writes at
// once from any thread, and is the only way to the disk while no thread runs.
//
//   settings::write_behind::Writer<Record> writer{"prefs-writer", 400ms, [](const Record& r) { ... }};
//   auto background = writer.run_in_background();
//   writer.save(record);  // never waits for the disk
//   writer.flush();       // on disk when it returns true
//
// A write that fails keeps its record parked (unless a newer one came) for
// the next save or flush.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "rt/owned_thread.hpp"

namespace kestrune::settings::write_behind {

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

// Starts a thread named `name` running `run` on `wakes`, whose stop closes
// the queue. Without a thread (none could be made) it is logged, the thread
// given is empty, and the records are written only by flush().
[[nodiscard]] rt::OwnedThread start_thread(const std::string& name, WakeQueue& wakes,
                                           std::chrono::milliseconds quiet, std::function<void()> flush);

// The newest record not yet written. `mutex` guards the slot only and is
// never held across a write, so a save never waits for the disk;
// `write_mutex`, held by a flush from taking a record until it is written,
// keeps two writes from overlapping or landing out of order.
template <class Record>
struct Parked {
  std::mutex mutex;
  std::optional<Record> record;
  std::mutex write_mutex;
};

// A writer's thread while it runs; its end stops the thread, which writes
// what is still parked first.
class Background {
 public:
  virtual ~Background() = default;
};

// One file's parked record, and its writer thread while one runs.
template <class Record>
class Writer {
 public:
  // True when the record is on disk; a failure is reported by `write` itself.
  using Write = std::function<bool(const Record&)>;

  Writer(std::string thread_name, std::chrono::milliseconds quiet, Write write)
      : thread_name_(std::move(thread_name)), quiet_(quiet), write_(std::move(write)) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Parks `record` (replacing any record still parked) and wakes the writer
  // thread, if one runs.
  void save(Record record) {
    {
      std::lock_guard lock(parked_.mutex);
      parked_.record = std::move(record);
    }
    std::lock_guard lock(running_mutex_);
    if (running_) running_->send();
  }

  // Writes the parked record now, if there is one, after any write already
  // under way; returns once it is on disk. False when the write failed.
  bool flush() {
    // Taken before the record: a flush that took an older record always
    // writes it before a later flush takes and writes a newer one.
    std::lock_guard writing(parked_.write_mutex);
    std::optional<Record> record;
    {
      std::lock_guard lock(parked_.mutex);
      record = std::exchange(parked_.record, std::nullopt);
    }
    if (!record || write_(*record)) return true;
    std::lock_guard lock(parked_.mutex);
    if (!parked_.record) parked_.record = std::move(record);
    return false;
  }

  // Starts a writer thread, which takes the saves until the result ends; a
  // record parked before it is written after the quiet period too. One at a
  // time; the writer must outlive it.
  [[nodiscard]] std::unique_ptr<Background> run_in_background() { return std::make_unique<Running>(*this); }

  [[nodiscard]] Parked<Record>& parked() { return parked_; }

 private:
  class Running final : public Background {
   public:
    explicit Running(Writer& writer) : writer_(writer) {
      thread_ = start_thread(writer.thread_name_, wakes_, writer.quiet_, [&writer] { (void)writer.flush(); });
      bool waiting = false;
      {
        std::lock_guard lock(writer.parked_.mutex);
        waiting = writer.parked_.record.has_value();
      }
      std::lock_guard lock(writer.running_mutex_);
      writer.running_ = &wakes_;
      if (waiting) wakes_.send();
    }
    ~Running() override {
      {
        std::lock_guard lock(writer_.running_mutex_);
        if (writer_.running_ == &wakes_) writer_.running_ = nullptr;
      }
      thread_ = {};  // closes the queue and waits for the last write
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    Writer& writer_;
    WakeQueue wakes_{steady_clock()};
    rt::OwnedThread thread_;
  };

  std::string thread_name_;
  std::chrono::milliseconds quiet_;
  Write write_;
  Parked<Record> parked_;
  std::mutex running_mutex_;
  WakeQueue* running_ = nullptr;  // the running thread's, if one runs
};

}  // namespace kestrune::settings::write_behind
