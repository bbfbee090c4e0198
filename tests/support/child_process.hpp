#pragma once
// A program started by a test, with its standard output and error gathered
// line by line, so the test can wait for a line, for its exit, or stop it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune::testing {

class ChildProcess {
 public:
  // Starts `argv[0]` with the test's environment plus `env` ("NAME=value").
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the program if it still runs.
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // True once a line containing `text` has been printed.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);
  [[nodiscard]] std::size_t count(const std::string& text) const;
  [[nodiscard]] std::string output() const;
  // The exit status, or nothing when it did not end in time (or died of a signal: -signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  [[nodiscard]] bool running();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace kestrune::testing
