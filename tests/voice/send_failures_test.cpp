// Audio packets that could not be sent: every one counted, the first logged
// at once, then at most a line a second with the count since.

#include "voice/send_failures.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "base/log.hpp"

namespace kestrune::voice {
namespace {

using namespace std::chrono_literals;

TEST(SendFailures, TheFirstIsLoggedThenOneLineASecond) {
  std::ostringstream out;
  base::log::install(base::log::Filter::defaults(true),
                     std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  auto clock = std::make_shared<rt::FakeClock>([] {});
  rt::ClockOverride use(clock);

  struct Step {
    std::chrono::milliseconds after;  // since the previous step
    int failures;
    int logged;  // of them
  };
  const Step steps[] = {
      {0ms, 1, 1},    // the first at once
      {0ms, 48, 0},   // a burst within the second
      {999ms, 1, 0},  // not yet a second
      {1ms, 1, 1},    // a second after the first line: "50 more"
      {500ms, 1, 0},  //
      {600ms, 3, 1},  // 1.1 s later: the first of them logs "2 more", the rest wait
  };
  SendFailures failures;
  for (const auto& step : steps) {
    clock->advance(step.after);
    int logged = 0;
    for (int i = 0; i < step.failures; ++i) logged += failures.note(Error("rtc: not connected"));
    EXPECT_EQ(logged, step.logged) << step.after.count();
  }
  EXPECT_EQ(failures.total(), 55u);
  base::log::install(base::log::Filter::defaults(false));

  const std::string text = out.str();
  EXPECT_NE(text.find("voice: couldn't send an audio packet: rtc: not connected"), std::string::npos) << text;
  EXPECT_NE(
      text.find("voice: 50 more audio packets couldn't be sent (51 in all), the last: rtc: not connected"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("voice: 2 more audio packets couldn't be sent (53 in all)"), std::string::npos) << text;
}

}  // namespace
}  // namespace kestrune::voice
