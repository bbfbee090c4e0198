#pragma once
// Polls `done` until it holds or `limit` passes: the wait on a condition that
// sends no signal of its own (a file appearing, a counter reaching a value,
// a log line), for tests on plain threads. A sleep in its place would pass
// on a quiet machine and fail on a busy one, or take its full length always.
//
//   ASSERT_TRUE(eventually([&] { return fs::exists(record); })) << "never written";

#include <chrono>
#include <functional>
#include <thread>

namespace kestrune::testing {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  for (const auto until = std::chrono::steady_clock::now() + limit;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace kestrune::testing
