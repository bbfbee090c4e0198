// The level meter on a hand-driven clock: it reads the shared level every
// 50 ms, moves only for half a decibel or more, and maps -60..0 dB onto the bar.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "components/settings/mic_meter.hpp"
#include "engine_control/audio.hpp"
#include "sound_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using components::settings::MicMeter;
using components::settings::MicMeterProps;

// Mounts the meter alone and plays the part of the audio engine by writing to the shared input
// level.
class MicMeterTest : public ScreenTest {
 protected:
  void show(std::optional<float> threshold) { mount(ui::component(MicMeter, MicMeterProps{s, threshold})); }
  // The level is stored before the clock moves, so the poll that falls due within these 50 ms
  // reads the new value; settle() then lets the page catch up.
  void level(float db) {
    engine_control::audio(s).input_level_db->store(db);
    clock_->advance(50ms);
    settle();
  }
  [[nodiscard]] std::string fill_style() const {
    return *dom_.attr(dom_.get(ui::by_class("mic-meter-fill")), "style");
  }
  [[nodiscard]] bool greyed() const {
    return dom_.has_class(dom_.get(ui::by_class("mic-meter-fill")), "gated");
  }
  [[nodiscard]] std::string value_text() const {
    return dom_.text(dom_.get(ui::by_class("mic-meter-value")));
  }
};

TEST_F(MicMeterTest, LevelsMapOntoTheBar) {
  show(std::nullopt);
  EXPECT_EQ(fill_style(), "width: 0%;");
  EXPECT_EQ(value_text(), "-100 dB");
  // The width is (dB + 60) / 60, held to 0..100%: -42.5 gives 17.5 / 60 = 29.166666%. The text is
  // not limited, so 3 and -75 appear as they are. It rounds to a whole number, with halves going
  // to the even one, and -0.3 keeps its sign as "-0".
  struct Case {
    float db;
    const char* width;
    const char* text;
  } cases[] = {{-30.0f, "width: 50%;", "-30 dB"},        {-45.0f, "width: 25%;", "-45 dB"},
               {3.0f, "width: 100%;", "3 dB"},           {-75.0f, "width: 0%;", "-75 dB"},
               {-42.5f, "width: 29.166666%;", "-42 dB"}, {-0.3f, "width: 99.5%;", "-0 dB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    level(c.db);
    EXPECT_EQ(fill_style(), c.width);
    EXPECT_EQ(value_text(), c.text);
    EXPECT_FALSE(greyed());  // no threshold: never grey
  }
  EXPECT_FALSE(dom_.find(ui::by_class("mic-meter-threshold")));
}

TEST_F(MicMeterTest, MovesUnderHalfADecibelAreNotShown) {
  show(std::nullopt);
  level(-40.0f);
  EXPECT_EQ(value_text(), "-40 dB");
  level(-40.4f);
  EXPECT_EQ(fill_style(), "width: 33.333336%;");  // still -40
  // The distance is measured from the level on display, -40, not from the last reading, -40.4,
  // which would be only 0.1 away. Exactly 0.5 is enough to move. The text stays the same, so only
  // the width, 19.5 / 60 = 32.5%, proves it.
  level(-40.5f);
  EXPECT_EQ(value_text(), "-40 dB");  // halves to the even neighbour
  EXPECT_EQ(fill_style(), "width: 32.5%;");
}

TEST_F(MicMeterTest, ReadsOncePerPollInterval) {
  show(std::nullopt);
  engine_control::audio(s).input_level_db->store(-30.0f);
  clock_->advance(40ms);
  settle();
  EXPECT_EQ(value_text(), "-100 dB");  // the next reading is 50 ms after the first
  clock_->advance(10ms);
  settle();
  EXPECT_EQ(value_text(), "-30 dB");
}

// The line uses the same scale as the bar: -50 is 10 / 60 = 16.67%. A level equal to the threshold
// is not grey, only one below it.
TEST_F(MicMeterTest, TheGateLineGreysTheBarBelowIt) {
  show(-50.0f);
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("mic-meter-threshold")), "style"), "left: 16.666668%;");
  level(-50.0f);
  EXPECT_FALSE(greyed());
  level(-50.5f);
  EXPECT_TRUE(greyed());
  level(-20.0f);
  EXPECT_FALSE(greyed());
}

// NaN differs even from itself, so two props holding it compare as unequal although they were
// built alike.
TEST_F(MicMeterTest, AThresholdThatIsNoNumberNeverEqualsAnother) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ((MicMeterProps{s, std::nullopt}), (MicMeterProps{s, std::nullopt}));
  EXPECT_EQ((MicMeterProps{s, -50.0f}), (MicMeterProps{s, -50.0f}));
  EXPECT_NE((MicMeterProps{s, -50.0f}), (MicMeterProps{s, std::nullopt}));
  EXPECT_NE((MicMeterProps{s, nan}), (MicMeterProps{s, nan}));
}

}  // namespace
}  // namespace kestrune::testing
