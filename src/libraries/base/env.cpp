/*
 * Reads environment switches and builds the environment for other programs. Names this process
 * adds for itself go into one mutex-guarded list, and ChildEnvironment copies environ without
 * them, as it stands at construction.
 */
#include "base/env.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <unistd.h>  // environ

namespace kestrune::base::env {

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_one_of(const char* name, std::initializer_list<std::string_view> values) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  for (std::string_view v : values)
    if (v == value) return true;
  return false;
}

namespace {

std::mutex& own_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

void count_as_own(const char* name) {
  std::lock_guard lock(own_mutex());
  own_names().emplace_back(name);
}

}  // namespace

void set_for_own_processes(const char* name, const char* value) {
  // Returning before the name is recorded keeps a user's value visible to other programs; a later
  // call for the same name also ends here.
  if (std::getenv(name) != nullptr) return;
  ::setenv(name, value, 0);
  count_as_own(name);
}

ChildEnvironment::ChildEnvironment() {
  std::lock_guard lock(own_mutex());
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // For an entry without "=", find gives npos and the whole entry is the name.
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::ranges::find(own_names(), name) == own_names().end()) entries_.emplace_back(entry);
  }
  // Pointers are taken only once entries_ is complete, since growth can move the strings and their
  // characters.
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

bool enabled(const char* name) { return is_one_of(name, {"1"}); }
bool disabled(const char* name) { return is_one_of(name, {"0"}); }

}  // namespace kestrune::base::env
