/*
 * Runs a program with fork and execve, with its standard output and error joined in one pipe. A
 * reader thread appends what arrives to output_ under mutex_ and wakes wait_for_output().
 * running() collects the exit status and wait_exit() polls it; status_ is not under the mutex, so
 * those two should be called from one thread at a time.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrune::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // The name keeps its "=", so an override of "PATH=" does not also drop "PATHS=".
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : env) replaced |= x.starts_with(name);
    if (!replaced) envs.push_back(std::move(entry));
  }
  for (auto& x : env) envs.push_back(std::move(x));
  // These arrays point into `argv` and `envs`, which must not change from here until the fork.
  // Preparing them first leaves the child with only system calls to make; it exits with 127 if
  // execve fails.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  out_ = pipe_fds[0];
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      // Zero arrives once all write ends are closed, which is why the parent closed its own copy.
      if (n <= 0) break;
      {
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
      changed_.notify_all();
    }
  });
}

ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
  // Joined after the kill, since the reader ends only when the pipe does, and before out_ is
  // closed, since the reader still uses it.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) ::close(out_);
}

// Searches everything gathered so far, so text printed before the call, or split over two reads,
// is found as well.
bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return output_.find(text) != std::string::npos; });
}

std::size_t ChildProcess::count(const std::string& text) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Matches do not overlap: "aa" is counted twice in "aaaa".
  for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++n;
  return n;
}

std::string ChildProcess::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

// waitpid can report the end of a child only once, so the result is kept in status_ and later
// calls stop at the first line. Exit code 3 is stored as 3, death by SIGKILL as -9.
bool ChildProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return false;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    // Checked after running(), so even a limit of zero looks at the child once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

}  // namespace kestrune::testing
