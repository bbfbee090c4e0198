#pragma once
// A fresh directory per test and a scoped environment variable, so tests of
// the configuration directory never touch the real one.

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kestrune::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

namespace detail {

// Sets or removes a variable by publishing a whole new environment array and
// keeping the old one. setenv would grow the array with realloc, freeing it
// under any thread inside getenv at that moment: threads of earlier tests go
// on (the process's network thread, curl's resolver reading the environment
// inside getaddrinfo, GDBus's worker) while fixtures set their variables.
inline void publish_env(const char* name, const std::optional<std::string>& value) {
  static std::mutex mutex;
  // Every array and entry ever published stays reachable to the process's
  // end, never destroyed: a reader may still be in one (exit handlers read
  // the environment too), and the leak checker sees them held.
  static auto& entries = *new std::deque<std::string>;
  static auto& arrays = *new std::vector<std::unique_ptr<char*[]>>;
  std::lock_guard lock(mutex);
  const std::size_t length = std::strlen(name);
  std::vector<char*> next;
  for (char** entry = environ; entry && *entry; ++entry)
    if (std::strncmp(*entry, name, length) != 0 || (*entry)[length] != '=') next.push_back(*entry);
  if (value) next.push_back(entries.emplace_back(std::string(name) + "=" + *value).data());
  next.push_back(nullptr);
  auto& array = arrays.emplace_back(std::make_unique<char*[]>(next.size()));
  std::copy(next.begin(), next.end(), array.get());
  environ = array.get();  // one store: a reader sees the old array or the new one, each whole
}

}  // namespace detail

// Sets (or unsets, with nullopt) a variable for the scope and restores it
// after, safely while other threads read the environment.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    detail::publish_env(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { detail::publish_env(name_, old_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kestrune::testing
