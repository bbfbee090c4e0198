// Lines logged from audio threads: kept in fixed slots until a flush writes
// them in the order they were made; a busy slot drops its line and counts it;
// a level the filter does not let through is never formatted.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <thread>

#include "base/log.hpp"
#include "media/audio_log.hpp"

namespace kestrune::media {
namespace {

struct AudioLogTest : ::testing::Test {
  std::ostringstream out;
  AudioLogTest() {
    flush_audio_log();  // nothing left over from other tests
    base::log::install(*base::log::Filter::parse("info"),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  }
  ~AudioLogTest() override { base::log::install(base::log::Filter()); }
};

TEST_F(AudioLogTest, LinesWaitForTheFlushAndKeepTheirOrder) {
  std::thread audio([] {
    for (int i = 0; i < 3; ++i) defer_log(base::log::Level::info, "line {} at {:.1f}ms", i, 2.5 * i);
  });
  audio.join();
  defer_log(base::log::Level::debug, "below the filter");
  EXPECT_EQ(out.str(), "") << "written on the audio thread";
  flush_audio_log();
  const std::string text = out.str();
  const auto first = text.find("line 0 at 0.0ms"), second = text.find("line 1 at 2.5ms"),
             third = text.find("line 2 at 5.0ms");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(third, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(text.find("below the filter"), std::string::npos);
}

TEST_F(AudioLogTest, AFullRingDropsAndCountsAndALongLineIsCut) {
  const auto dropped = dropped_audio_log_lines();
  for (int i = 0; i < 20; ++i) defer_log(base::log::Level::warn, "w{}", i);
  EXPECT_EQ(dropped_audio_log_lines() - dropped, 4u);
  defer_log(base::log::Level::warn, "{}", std::string(1000, 'x'));  // dropped too: its slot is taken
  flush_audio_log();
  EXPECT_NE(out.str().find("w15"), std::string::npos);
  EXPECT_EQ(out.str().find("w16"), std::string::npos);
  out.str("");
  defer_log(base::log::Level::warn, "{}", std::string(1000, 'x'));
  flush_audio_log();
  EXPECT_NE(out.str().find(std::string(400, 'x')), std::string::npos);
  EXPECT_EQ(out.str().find(std::string(401, 'x')), std::string::npos);
}

}  // namespace
}  // namespace kestrune::media
