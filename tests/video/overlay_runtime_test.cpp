// The control bar driven as a window drives it, on a headless ImGui context
// with an injected clock: the fade, hiding in small windows, clicks that
// become actions, presses the bar takes from the video, the volume slider
// and the mute button through real pointer and wheel events.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "video/overlay.hpp"
#include "video/overlay_runtime.hpp"

namespace ov = kestrune::video::overlay;
namespace in = kestrune::video::native_window::input;
using namespace std::chrono_literals;

namespace {

// 1280 x 800 points: the panel is 744 x 44 at (268, 742); its row starts at
// x = 280 and is centred on y = 764. With docking, not popped out: stop at
// 280, pop out at 316, fullscreen at 352 (30 wide, 6 apart), the slider at
// 392-488, mute at 494.
constexpr float kRowY = 764.0f;
constexpr float kStopX = 295.0f;
constexpr float kSecondX = 331.0f;
constexpr float kThirdX = 367.0f;
constexpr float kSliderLeft = 392.0f;
constexpr float kMuteX = 509.0f;

struct OverlayBar {
  explicit OverlayBar(ov::OverlayState initial = docked(), float scale_ = 1.0f) : scale(scale_) {
    state->state = std::move(initial);
    auto [tx, rx] = kestrune::rt::unbounded<ov::OverlayAction>();
    actions.emplace(std::move(rx));
    overlay =
        std::make_unique<ov::Overlay>(ov::OverlayConfig{state, volume, std::move(tx)}, scale, 4096, now);
  }

  static ov::OverlayState docked() {
    ov::OverlayState s;
    s.title = "Ada's screen";
    s.can_pop_out = true;
    return s;
  }

  // One redraw, `dt` after the previous one.
  bool frame(std::chrono::steady_clock::duration dt = 16ms) {
    now += dt;
    return overlay->run(width * scale, height * scale, scale, now);
  }
  bool input(const kestrune::video::native_window::WindowInput& event) {
    return overlay->take_input(event, now);
  }
  // Positions in points, sent as the window's physical pixels.
  void move(float x, float y) { input(in::PointerMoved{x * scale, y * scale}); }
  bool press() { return input(in::MouseButton{in::Button::Left, true}); }
  bool release() { return input(in::MouseButton{in::Button::Left, false}); }

  // The pointer comes in at (x, y) and the bar fades in fully.
  void show_at(float x, float y) {
    input(in::PointerEntered{});
    move(x, y);
    for (int i = 0; i < 10; ++i) frame();
    ASSERT_FLOAT_EQ(overlay->opacity, 1.0f);
  }
  void click_at(float x, float y) {
    move(x, y);
    frame();
    press();
    frame();
    release();
    frame();
  }
  std::vector<ov::OverlayAction> sent() {
    std::vector<ov::OverlayAction> out;
    while (auto action = actions->try_recv()) out.push_back(*action);
    return out;
  }

  float width = 1280.0f;
  float height = 800.0f;
  float scale;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000s;
  std::shared_ptr<ov::SharedOverlay> state = std::make_shared<ov::SharedOverlay>();
  std::shared_ptr<kestrune::rt::AtomicF32> volume = std::make_shared<kestrune::rt::AtomicF32>(1.0f);
  std::optional<kestrune::rt::Receiver<ov::OverlayAction>> actions;
  std::unique_ptr<ov::Overlay> overlay;
};

}  // namespace

TEST(OverlayFade, ShowsWhilePointerIsActiveThenFadesOutIn120Milliseconds) {
  OverlayBar bar;
  EXPECT_FALSE(bar.frame()) << "hidden until the pointer comes";
  bar.input(in::PointerEntered{});
  bar.move(100, 100);
  EXPECT_TRUE(bar.frame(60ms));
  EXPECT_NEAR(bar.overlay->opacity, 0.5f, 1e-4f);
  bar.frame(60ms);
  EXPECT_FLOAT_EQ(bar.overlay->opacity, 1.0f);

  // The pointer rests off the bar: shown until 2 s after its last movement.
  const auto moved = bar.now - 120ms;
  while (bar.now + 16ms < moved + 1990ms) bar.frame();
  bar.frame(moved + 1990ms - bar.now);
  EXPECT_FLOAT_EQ(bar.overlay->opacity, 1.0f);
  bar.frame(10ms);  // 2 s after the movement: the fade begins
  EXPECT_NEAR(bar.overlay->opacity, 1.0f - 10.0f / 120.0f, 1e-4f);
  bar.frame(50ms);
  EXPECT_NEAR(bar.overlay->opacity, 0.5f, 1e-4f);
  EXPECT_TRUE(bar.overlay->wants_repaint(bar.now));
  EXPECT_FALSE(bar.frame(60ms));
  EXPECT_FLOAT_EQ(bar.overlay->opacity, 0.0f);
  EXPECT_FALSE(bar.overlay->wants_repaint(bar.now)) << "faded out: only the periodic redraws remain";
  EXPECT_FALSE(bar.overlay->panel());
}

TEST(OverlayFade, AGapBetweenRedrawsCountsAtMostAQuarterSecond) {
  OverlayBar bar;
  bar.input(in::PointerEntered{});
  bar.move(100, 100);
  bar.frame(1s);
  EXPECT_FLOAT_EQ(bar.overlay->opacity, 1.0f);
  bar.frame(5s);  // long past the 2 s: straight to hidden, never below 0
  EXPECT_FLOAT_EQ(bar.overlay->opacity, 0.0f);
}

TEST(OverlayFade, RestingOnTheBarKeepsItAndLeavingTheWindowStartsTheFade) {
  OverlayBar bar;
  bar.show_at(kStopX, kRowY);
  EXPECT_TRUE(bar.overlay->over_controls);
  for (int i = 0; i < 50; ++i) bar.frame(100ms);  // 5 s without movement
  EXPECT_FLOAT_EQ(bar.overlay->opacity, 1.0f);

  bar.input(in::PointerLeft{});
  EXPECT_FALSE(bar.overlay->over_controls);
  EXPECT_FALSE(bar.overlay->last_pointer);
  bar.frame(60ms);
  EXPECT_NEAR(bar.overlay->opacity, 0.5f, 1e-4f);
}

TEST(OverlayFade, PanelSitsAtTheBottomCentreInPointsAtAnyScale) {
  for (const float scale : {1.0f, 2.0f, 1.5f}) {
    OverlayBar bar(OverlayBar::docked(), scale);
    bar.show_at(100, 100);
    EXPECT_EQ(bar.overlay->panel(), (ov::Overlay::Rect{268, 742, 744, 44})) << scale;
  }
  OverlayBar narrow;
  narrow.width = 500;
  narrow.show_at(100, 100);
  EXPECT_EQ(narrow.overlay->panel(), (ov::Overlay::Rect{2, 742, 496, 44}))
      << "content 500 - 28 wide, margins 12";
}

TEST(OverlayFade, SmallWindowsNeverShowTheBarAndDropItsInput) {
  OverlayBar bar(OverlayBar::docked(), 2.0f);
  bar.width = 390;  // 780 pixels at scale 2
  bar.height = 600;
  bar.input(in::PointerEntered{});
  bar.move(kStopX - 268 + 8, 600 - 36);  // where the stop button would be
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(bar.frame());
  EXPECT_FALSE(bar.overlay->over_controls);
  EXPECT_FALSE(bar.press()) << "no bar, so the press is the video's";
  bar.release();
  bar.frame();

  bar.height = 249;
  bar.width = 1280;
  EXPECT_FALSE(bar.frame());

  // Grown again: the dropped click does not come back as an action.
  bar.height = 800;
  bar.move(kStopX, kRowY);
  EXPECT_TRUE(bar.frame());
  EXPECT_TRUE(bar.frame());
  EXPECT_TRUE(bar.sent().empty());
}

TEST(OverlayActions, ClickingAButtonSendsItsAction) {
  struct Case {
    const char* name;
    bool popped_out;
    bool fullscreen;
    float x;
    float scale;
    ov::OverlayAction expected;
  };
  using A = ov::OverlayAction;
  for (const Case& c : {
           Case{"stop", false, false, kStopX, 1.0f, A::StopViewing},
           Case{"pop out", false, false, kSecondX, 1.0f, A::TogglePopOut},
           Case{"pin back", true, false, kSecondX, 1.0f, A::TogglePopOut},
           Case{"fullscreen", false, false, kThirdX, 1.0f, A::ToggleFullscreen},
           Case{"exit fullscreen", false, true, kThirdX, 2.0f, A::ToggleFullscreen},
           Case{"stop at scale 2", false, false, kStopX, 2.0f, A::StopViewing},
       }) {
    auto state = OverlayBar::docked();
    state.popped_out = c.popped_out;
    state.fullscreen = c.fullscreen;
    OverlayBar bar(state, c.scale);
    bar.show_at(100, 100);
    bar.click_at(c.x, kRowY);
    EXPECT_EQ(bar.sent(), std::vector{c.expected}) << c.name;
  }
}

TEST(OverlayActions, APressAndReleaseBetweenTwoRedrawsIsOneClick) {
  OverlayBar bar;
  bar.show_at(kStopX, kRowY);
  bar.press();
  bar.release();
  bar.frame();
  EXPECT_TRUE(bar.sent().empty()) << "the release waits for the next frame";
  EXPECT_TRUE(bar.overlay->wants_repaint(bar.now));
  bar.frame();
  EXPECT_EQ(bar.sent(), std::vector{ov::OverlayAction::StopViewing});
  bar.frame();
  EXPECT_TRUE(bar.sent().empty());
}

TEST(OverlayActions, AClickWhoseReceiverIsGoneIsDropped) {
  OverlayBar bar;
  bar.show_at(100, 100);
  bar.actions.reset();
  bar.click_at(kStopX, kRowY);
  EXPECT_TRUE(bar.frame());
}

TEST(OverlayInput, APressOnTheBarIsTheBarsAndOneBesideItIsNot) {
  struct Case {
    float x;
    float y;
    bool consumed;
  };
  for (const Case c : {
           Case{kStopX, kRowY, true}, Case{268, 742, true},  // the panel's corner: edges count
           Case{1012, 786, true},                            // and the opposite one
           Case{1100, kRowY, false},                         // beside it
           Case{kStopX, 700, false},                         // above it
           Case{640, 300, false},                            // on the video
       }) {
    OverlayBar bar;
    bar.show_at(c.x, c.y);
    EXPECT_EQ(bar.press(), c.consumed) << c.x << "," << c.y;
    EXPECT_EQ(bar.overlay->over_controls, c.consumed);
  }
}

TEST(OverlayInput, APressBeforeTheBarShowsIsTheVideosAlone) {
  OverlayBar bar;
  bar.show_at(100, 100);
  for (int i = 0; i < 5; ++i) bar.frame(1s);  // faded out
  ASSERT_FALSE(bar.overlay->panel());
  // The pointer moves onto where the stop button is and presses before the
  // next redraw: the bar was not drawn, so the press is the video's ...
  bar.move(kStopX, kRowY);
  EXPECT_FALSE(bar.press());
  bar.frame();
  bar.release();
  bar.frame();
  bar.frame();
  // ... and does not also click the bar that has appeared meanwhile.
  EXPECT_TRUE(bar.overlay->panel());
  EXPECT_TRUE(bar.sent().empty());
}

TEST(OverlayInput, DraggingTheSliderSetsTheVolumeAndStaysBusyOffTheBar) {
  OverlayBar bar;
  bar.show_at(kSliderLeft + 24, kRowY);  // a quarter across
  EXPECT_TRUE(bar.press());
  bar.frame();
  EXPECT_FLOAT_EQ(bar.volume->load(), 0.5f);

  bar.move(1200, 300);  // far right, off the bar
  bar.frame();
  EXPECT_FLOAT_EQ(bar.volume->load(), 2.0f);
  EXPECT_TRUE(bar.input(in::MouseButton{in::Button::Right, true})) << "a press during the drag is the bar's";
  bar.frame();
  bar.move(10, 300);
  bar.frame();
  EXPECT_FLOAT_EQ(bar.volume->load(), 0.0f);
  bar.release();
  bar.frame();
  bar.move(1200, 300);
  bar.frame();
  EXPECT_FLOAT_EQ(bar.volume->load(), 0.0f) << "released: moving no longer drags";
}

TEST(OverlayInput, TheWheelOverTheSliderStepsTheVolume) {
  OverlayBar bar;
  bar.volume->store(0.37f);
  bar.show_at(kSliderLeft + 50, kRowY);
  bar.input(in::Wheel{in::WheelUnit::Line, 0, 1});
  bar.frame();
  EXPECT_NEAR(bar.volume->load(), 0.40f, 1e-5f);

  bar.input(in::Wheel{in::WheelUnit::Point, 0, 25});
  bar.frame();
  EXPECT_NEAR(bar.volume->load(), 0.40f, 1e-5f);
  bar.input(in::Wheel{in::WheelUnit::Point, 0, 20});
  bar.frame();
  EXPECT_NEAR(bar.volume->load(), 0.45f, 1e-5f) << "25 + 20 points: one step";
  bar.input(in::Wheel{in::WheelUnit::Point, 0, -30});
  bar.input(in::Wheel{in::WheelUnit::Point, 0, -30});
  bar.frame();
  EXPECT_NEAR(bar.volume->load(), 0.40f, 1e-5f) << "reversed: 60 points down from 0, one step";

  bar.move(640, 300);  // off the slider
  bar.frame();
  bar.input(in::Wheel{in::WheelUnit::Line, 0, 1});
  bar.frame();
  EXPECT_NEAR(bar.volume->load(), 0.40f, 1e-5f);
}

TEST(OverlayInput, MuteAndUnmuteRestoreTheLastLevel) {
  OverlayBar bar;
  bar.volume->store(0.8f);
  bar.show_at(100, 100);
  bar.click_at(kMuteX, kRowY);
  EXPECT_FLOAT_EQ(bar.volume->load(), 0.0f);
  EXPECT_FLOAT_EQ(bar.overlay->unmute_volume, 0.8f);
  bar.click_at(kMuteX, kRowY);  // now "Unmute", in the same place
  EXPECT_FLOAT_EQ(bar.volume->load(), 0.8f);

  OverlayBar silent;
  silent.volume->store(0.0f);
  silent.show_at(100, 100);
  silent.click_at(kMuteX, kRowY);
  EXPECT_FLOAT_EQ(silent.volume->load(), 1.0f) << "no level above zero seen: the starting 1.0";
  EXPECT_TRUE(silent.sent().empty()) << "the volume controls send no action";
}

TEST(OverlayInput, TheStateIsReadAfreshEachFrame) {
  OverlayBar bar;
  bar.show_at(100, 100);
  {
    std::lock_guard lock(bar.state->mutex);
    bar.state->state.popped_out = true;
    bar.state->state.can_pop_out = false;
  }
  // Only stop is left of the slider, which now starts at 280 + 30 + 10.
  bar.volume->store(1.0f);
  bar.move(320 + 24, kRowY);
  bar.frame();
  bar.press();
  bar.frame();
  bar.release();
  bar.frame();
  EXPECT_FLOAT_EQ(bar.volume->load(), 0.5f);
}

TEST(OverlayActions, AFocusedButtonIsActivatedFromTheKeyboard) {
  constexpr int kSpace = 32;   // GLFW_KEY_SPACE
  constexpr int kRight = 262;  // GLFW_KEY_RIGHT
  OverlayBar bar;
  bar.show_at(100, 100);
  bar.click_at(kSecondX, kRowY);  // the click gives the bar focus
  ASSERT_EQ(bar.sent(), std::vector{ov::OverlayAction::TogglePopOut});
  const auto tap = [&](int key) {
    EXPECT_TRUE(bar.input(in::Key{key, 0, true, 0})) << "the focused bar takes the keys";
    bar.frame();
    bar.input(in::Key{key, 0, false, 0});
    bar.frame();
    bar.frame();
  };
  tap(kRight);  // on to the fullscreen button
  tap(kSpace);
  EXPECT_EQ(bar.sent(), std::vector{ov::OverlayAction::ToggleFullscreen});
}
