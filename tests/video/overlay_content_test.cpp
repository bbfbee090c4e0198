// The control bar's maths and row: volume from the pointer, wheel steps with
// the smooth-scrolling accumulator and the snapping to 5 % marks, the mute
// button, the speaker's waves, the colour conversion, which buttons a state
// asks for and the labels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "video/overlay_content.hpp"

namespace ov = kestrune::video::overlay;
using kestrune::video::native_window::input::WheelUnit;

namespace {

// Keeps only the icons, in row order, so that a whole row compares with a single expected list;
// tooltips and actions are checked by index further down.
std::vector<ov::Icon> row_icons(const std::vector<ov::RowButton>& buttons) {
  std::vector<ov::Icon> out;
  for (const auto& b : buttons) out.push_back(b.icon);
  return out;
}

}  // namespace

TEST(OverlayVolumeMaths, PointerOnTheSliderSetsTheVolumeAndClampsAtTheEnds) {
  struct Case {
    float x;
    float expected;
  };
  // A slider from 100 to 196 points.
  for (const Case c : {Case{124.0f, 0.5f}, Case{148.0f, 1.0f}, Case{100.0f, 0.0f}, Case{196.0f, 2.0f},
                       Case{20.0f, 0.0f}, Case{500.0f, 2.0f}}) {
    // The arguments are the pointer, the slider's left edge and its width, and the full width
    // spans 0 to 2: 124 is 24 points in, 24 / 96 * 2 = 0.5. The 20 and 500 cases lie outside the
    // slider and stop at its ends.
    EXPECT_FLOAT_EQ(ov::volume_from_pointer(c.x, 100.0f, 96.0f), c.expected) << c.x;
  }
  // A zero-width slider divides by at least 1; a bad position gives silence, not NaN.
  EXPECT_FLOAT_EQ(ov::volume_from_pointer(100.5f, 100.0f, 0.0f), 1.0f);
  // NaN compares false with everything, so an ordinary clamp would pass it through; it needs
  // handling of its own.
  EXPECT_FLOAT_EQ(ov::volume_from_pointer(std::numeric_limits<float>::quiet_NaN(), 100.0f, 96.0f), 0.0f);
}

TEST(OverlayVolumeMaths, WheelNotchesMoveToTheNextFivePercentMark) {
  struct Case {
    float from;
    int steps;
    float expected;
  };
  // A start between marks goes only as far as the next one, 0.37 to 0.40 and not 0.42, while 0.40
  // is already on a mark and moves a whole 0.05. Zero steps must leave 0.37 unsnapped, or a redraw
  // without wheel input would change the volume.
  for (const Case c : {Case{0.37f, 1, 0.40f}, Case{0.40f, 1, 0.45f}, Case{0.37f, -1, 0.35f},
                       Case{0.40f, -1, 0.35f}, Case{2.0f, 1, 2.0f}, Case{0.0f, -1, 0.0f},
                       Case{1.0f, 3, 1.15f}, Case{1.98f, 1, 2.0f}, Case{0.37f, 0, 0.37f}}) {
    // Multiples of 0.05 have no exact binary form, hence the tolerance.
    EXPECT_NEAR(ov::step_volume(c.from, c.steps), c.expected, 1e-5f) << c.from << " by " << c.steps;
  }
}

TEST(OverlayVolumeMaths, WheelEventsCountStepsAndSmoothScrollingGathersFortyPoints) {
  float accumulator = 0.0f;
  // Line and page events count by their sign alone: the half line is a full step up and the three
  // pages are one step down.
  const std::array lines{ov::WheelEvent{WheelUnit::Line, 1.0f}, ov::WheelEvent{WheelUnit::Page, -3.0f},
                         ov::WheelEvent{WheelUnit::Line, 0.5f}, ov::WheelEvent{WheelUnit::Line, 0.0f}};
  EXPECT_EQ(ov::wheel_steps(lines, accumulator), 1);  // +1 -1 +1, the zero counts nothing
  EXPECT_EQ(accumulator, 0.0f);

  const std::array first{ov::WheelEvent{WheelUnit::Point, 25.0f}};
  const std::array second{ov::WheelEvent{WheelUnit::Point, 20.0f}};
  // 25 points are short of the 40 a step takes, so they stay in the accumulator, which the caller
  // keeps between calls.
  EXPECT_EQ(ov::wheel_steps(first, accumulator), 0);
  EXPECT_EQ(ov::wheel_steps(second, accumulator), 1);
  // 25 + 20 = 45 gives one step and carries the remaining 5 over.
  EXPECT_FLOAT_EQ(accumulator, 5.0f);

  // Reversing starts again from 0 rather than first cancelling the 5 left.
  const std::array back{ov::WheelEvent{WheelUnit::Point, -38.0f}};
  EXPECT_EQ(ov::wheel_steps(back, accumulator), 0);
  // Had the old 5 been kept, this would be -33.
  EXPECT_FLOAT_EQ(accumulator, -38.0f);
  const std::array far_back{ov::WheelEvent{WheelUnit::Point, -85.0f}};
  // -38 - 85 = -123, which is three steps of -40 with -3 left; the remainder keeps its sign.
  EXPECT_EQ(ov::wheel_steps(far_back, accumulator), -3);
  EXPECT_FLOAT_EQ(accumulator, -3.0f);
}

TEST(OverlayVolumeMaths, MuteRemembersTheLastLevelAboveZero) {
  struct Case {
    float volume;
    float unmute;
    bool clicked;
    ov::MuteOutcome expected;
  };
  for (const Case c : {
           // The expected pair is the volume after the frame, then the level that a later unmute
           // restores.
           Case{0.8f, 1.0f, false, {0.8f, 0.8f}},  // seen: unmute will restore it
           Case{0.8f, 1.0f, true, {0.0f, 0.8f}},   // mute
           Case{0.0f, 0.8f, true, {0.8f, 0.8f}},   // unmute restores 0.8
           Case{0.0f, 0.0f, true, {1.0f, 0.0f}},   // nothing above zero seen: 1.0
           Case{0.0f, 0.8f, false, {0.0f, 0.8f}},  // muted and left alone
       }) {
    EXPECT_EQ(ov::mute_button_outcome(c.volume, c.unmute, c.clicked), c.expected)
        << c.volume << " " << c.unmute << " " << c.clicked;
  }
}

TEST(OverlayVolumeMaths, PercentAndSpeakerWaves) {
  EXPECT_EQ(ov::volume_percent(1.0f), 100);
  EXPECT_EQ(ov::volume_percent(0.375f), 38);  // halves away from zero
  EXPECT_EQ(ov::volume_percent(std::numeric_limits<float>::quiet_NaN()), 0);
  // The percentage is capped before it becomes an integer, as converting infinity to an int is
  // undefined.
  EXPECT_EQ(ov::volume_percent(std::numeric_limits<float>::infinity()), 1000000000);

  // The mute button's level is half the volume.
  struct Case {
    float volume;
    int waves;
  };
  // The cases sit close around the two thresholds: halved, 0.04 and 0.05 give 0.02 and 0.025,
  // either side of the first wave, and 1.1 and 1.2 give 0.55 and 0.6, either side of the second.
  for (const Case c : {Case{0.04f, 0}, Case{0.05f, 1}, Case{1.1f, 1}, Case{1.2f, 2}, Case{0.0f, 0}}) {
    EXPECT_EQ(ov::sound_waves(0.5f * c.volume), c.waves) << c.volume;
  }
}

TEST(OverlayVolumeMaths, PremultipliedColoursBecomeStraightAlpha) {
  struct Case {
    ov::Premultiplied in;
    std::array<unsigned, 4> rgba;
  };
  // Each channel is divided by alpha and rounded: the panel's red is 25 * 255 / 216 = 29.5, so 30.
  // The last case would reach 510 and is held at 255, since a larger value would spill into the
  // next channel's byte.
  for (const Case c : {
           Case{{24, 24, 24, 24}, {255, 255, 255, 24}},     // white at about 9 %
           Case{{25, 26, 28, 216}, {30, 31, 33, 216}},      // the panel
           Case{{64, 66, 72, 235}, {69, 72, 78, 235}},      // the track
           Case{{88, 101, 242, 255}, {88, 101, 242, 255}},  // opaque stays
           Case{{10, 10, 10, 0}, {0, 0, 0, 0}},             // no alpha, no division
           Case{{200, 0, 0, 100}, {255, 0, 0, 100}},        // never above 255
       }) {
    const std::uint32_t packed = ov::straight_colour(c.in);
    // Red is in the lowest byte and alpha in the highest.
    const std::array<unsigned, 4> got{packed & 0xffu, (packed >> 8) & 0xffu, (packed >> 16) & 0xffu,
                                      packed >> 24};
    EXPECT_EQ(got, c.rgba);
  }
}

TEST(OverlayRow, ButtonsFollowTheState) {
  using I = ov::Icon;
  struct Case {
    bool can_pop_out;
    bool popped_out;
    bool fullscreen;
    std::vector<I> expected;
  };
  // A popped-out window offers pinning back in place of both popping out and fullscreen, and
  // without docking neither direction is offered.
  for (const Case& c : {
           Case{true, false, false, {I::Stop, I::PopOut, I::Fullscreen}},
           Case{true, false, true, {I::Stop, I::PopOut, I::ExitFullscreen}},
           Case{true, true, false, {I::Stop, I::PinBack}},
           Case{false, true, false, {I::Stop}},  // no docking here
           Case{false, false, true, {I::Stop, I::ExitFullscreen}},
       }) {
    ov::OverlayState state;
    state.can_pop_out = c.can_pop_out;
    state.popped_out = c.popped_out;
    state.fullscreen = c.fullscreen;
    EXPECT_EQ(row_icons(ov::row_buttons(state)), c.expected) << c.can_pop_out << c.popped_out << c.fullscreen;
  }

  ov::OverlayState both;
  both.can_pop_out = true;
  both.fullscreen = true;
  // The row is built from the state at the time of the call, so later changes to `both` do not
  // reach this copy.
  const auto buttons = ov::row_buttons(both);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].tooltip, "Stop viewing");
  EXPECT_EQ(buttons[0].action, ov::OverlayAction::StopViewing);
  EXPECT_EQ(buttons[0].hover_colour, (ov::Rgb{237, 66, 69}));
  EXPECT_EQ(buttons[1].tooltip, "Pop out into its own window");
  EXPECT_EQ(buttons[1].action, ov::OverlayAction::TogglePopOut);
  EXPECT_EQ(buttons[2].tooltip, "Exit fullscreen");
  EXPECT_EQ(buttons[2].action, ov::OverlayAction::ToggleFullscreen);

  both.popped_out = true;
  // Popping out and pinning back differ in icon and tooltip but send the same toggle, so the
  // receiver has to know which state it is in.
  EXPECT_EQ(ov::row_buttons(both)[1].tooltip, "Pin back into the window");
  EXPECT_EQ(ov::row_buttons(both)[1].action, ov::OverlayAction::TogglePopOut);
}

TEST(OverlayRow, LabelsShowTheTitleAndTheWatchers) {
  ov::OverlayState state;
  auto text = ov::labels(state);
  EXPECT_EQ(text.title, "Stream");
  // Without watchers the label is absent, not "0 watching".
  EXPECT_FALSE(text.watching);

  state.title = "Ada's screen";
  state.watchers = {"ada", "grace", "linus"};
  text = ov::labels(state);
  EXPECT_EQ(text.title, "Ada's screen");
  EXPECT_EQ(text.watching, "3 watching");
  EXPECT_EQ(text.watchers_tooltip, "ada\ngrace\nlinus");
}
