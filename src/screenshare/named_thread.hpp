#pragma once
// A detached thread with a name, for the capture's workers. A thread that
// cannot be made is reported, never thrown: the caller ends its work with
// its own error.

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrune::screenshare {

// Runs `body` on a new detached thread named `name` (the kernel keeps 15
// bytes of it); false when no thread can be made.
template <class F>
[[nodiscard]] bool spawn_detached(const char* name, F body) {
  try {
    std::thread([name = std::string(name).substr(0, 15), body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      body();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The same, joinable.
template <class F>
[[nodiscard]] bool spawn_joinable(const char* name, F body, std::thread& out) {
  try {
    out = std::thread([name = std::string(name).substr(0, 15), body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      body();
    });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace kestrune::screenshare
