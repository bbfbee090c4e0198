// Ends every test binary as the program's quit ends the program: each owned
// and session thread still running after the last test is stopped and
// joined before main returns. One left running (a notification sound or a
// microphone test that a test started) would go on while the process's
// statics are destroyed, the audio host among them, and use them freed.

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "rt/owned_thread.hpp"

namespace {

// A stop takes milliseconds; the limit only keeps a thread that ignores its
// stop from hanging the run.
constexpr std::chrono::seconds kStopLimit{10};

class ThreadsStopped final : public testing::Environment {
 public:
  void TearDown() override {
    const auto late = kestrune::rt::stop_all_threads(std::chrono::steady_clock::now() + kStopLimit);
    EXPECT_TRUE(late.empty()) << "still running " << kStopLimit.count()
                              << " s after the stop that follows the last test: "
                              << fmt::format("{}", fmt::join(late, ", "));
  }
};

[[maybe_unused]] const bool threads_stopped_at_exit =
    (testing::AddGlobalTestEnvironment(new ThreadsStopped), true);

}  // namespace
