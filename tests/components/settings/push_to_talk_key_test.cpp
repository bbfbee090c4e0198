// The window's own push-to-talk key: captured in the Keybinds tab into the
// "hotkeys" preference, then held anywhere in the window it opens the gate the
// voice session and the microphone test read, and lets go of it as the key
// does, as the window loses the focus or as another key is set.

#include <gtest/gtest.h>

#include <vector>

#include "components/settings/keybinds_tab.hpp"
#include "components/voice/push_to_talk_key.hpp"
#include "sound_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using components::settings::KeybindsTab;
using models::Hotkey;

// The window as the root draws it: the hook, then the tab somewhere inside.
ui::Element WindowWithKeybinds(const state::AppState& s) {
  using namespace ui::html;
  components::voice::use_push_to_talk_key(s);
  return div({cls("window-body")}, input({cls("composer")}), ui::component(KeybindsTab, s));
}

// One input as the page reports it.
struct Input {
  ui::EventKind kind;
  std::string code;
  ui::Modifiers modifiers{};
  int button = 0;
  bool repeat = false;
};
Input key_down(std::string code, ui::Modifiers m = {}) {
  return {ui::EventKind::keydown, std::move(code), m};
}
Input key_up(std::string code, ui::Modifiers m = {}) { return {ui::EventKind::keyup, std::move(code), m}; }
Input mouse(ui::EventKind kind, int button) { return {kind, "", {}, button}; }

class PushToTalkKeyTest : public SoundSettingsTest {
 protected:
  void SetUp() override {
    mount_tab(WindowWithKeybinds);
    s->voice.audio_settings.update([](models::AudioSettings& a) {
      a.voice_mode = models::VoiceMode::push_to_talk;
      a.ptt_release_ms = 200;
    });
    engine_control::sync_audio_mirrors(s);  // as the root's preferences effect does
    settle();
  }
  ui::HeadlessDom::Fired fire(ui::NodeId target, const Input& in) {
    return dom_.fire(target, in.kind,
                     {.key = in.code,
                      .code = in.code,
                      .repeat = in.repeat,
                      .modifiers = in.modifiers,
                      .button = in.button});
  }
  // Keys typed where the focus is outside the settings: the composer.
  void type(const Input& in) { fire(dom_.get(ui::by_class("composer")), in); }
  void set_key(std::optional<Hotkey> key) {
    s->prefs.hotkey_bindings.update([&](models::HotkeyBindings& b) { b.push_to_talk = std::move(key); });
    settle();
  }
  [[nodiscard]] bool open() const { return engine_control::audio(s).ptt->open.load(); }
  [[nodiscard]] std::uint64_t presses() const { return engine_control::audio(s).ptt->generation.load(); }
  [[nodiscard]] std::string window_key_text() const {
    return dom_.text(dom_.get(ui::by_class("keybind-key")));
  }
  void start_capture() {
    const auto set = dom_.find(ui::by_tag("button") && ui::by_text("Set key"));
    dom_.click(set ? *set : tagged("button", "Change key"));
    ASSERT_TRUE(shows("capturing"));
  }
  [[nodiscard]] ui::NodeId capture_box() const { return dom_.get(ui::by_class("capturing")); }
};

TEST_F(PushToTalkKeyTest, TheCaptureStoresEachKindOfKeyAndShowsItAsAPersonReadsIt) {
  struct Case {
    const char* name;
    std::vector<Input> inputs;
    Hotkey stored;
    const char* shown;
  } cases[] = {
      {"a key with modifiers",
       {key_down("KeyM", {.ctrl = true, .alt = true})},
       {.ctrl = true, .alt = true, .key = "KeyM"},
       "Ctrl + Alt + M"},
      {"a function key", {key_down("F13")}, {.key = "F13"}, "F13"},
      {"a modifier on its own",
       {key_down("ShiftLeft", {.shift = true}), key_up("ShiftLeft")},
       {.key = "ShiftLeft"},
       "Left Shift"},
      {"a modifier, then a key",
       {key_down("MetaRight", {.meta = true}), key_down("Digit1", {.meta = true})},
       {.meta = true, .key = "Digit1"},
       "Super + 1"},
      {"punctuation", {key_down("Backquote")}, {.key = "Backquote"}, "`"},
      {"a named key", {key_down("CapsLock")}, {.key = "CapsLock"}, "Caps Lock"},
      {"the middle button", {mouse(ui::EventKind::mousedown, 1)}, {.key = "Mouse3"}, "Middle mouse button"},
      {"a side button", {mouse(ui::EventKind::mousedown, 4)}, {.key = "Mouse5"}, "Mouse button 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_capture();
    for (const auto& in : c.inputs) {
      const auto fired = fire(capture_box(), in);
      if (in.kind == ui::EventKind::keydown)
        EXPECT_TRUE(fired.default_prevented) << "a key of the capture types nothing";
    }
    EXPECT_FALSE(shows("capturing"));
    EXPECT_EQ(dom_.focused(), tagged("button", "Change key")) << "the focus stays in the settings window";
    EXPECT_EQ(s->prefs.hotkey_bindings.peek().push_to_talk, c.stored);
    EXPECT_EQ(window_key_text(), c.shown);
    EXPECT_FALSE(open()) << "capturing a key is not holding it";
  }
}

TEST_F(PushToTalkKeyTest, EscapeAPrimaryClickAndLosingTheFocusStoreNothingAndClearUnsets) {
  set_key(Hotkey{.key = "F13"});
  EXPECT_EQ(window_key_text(), "F13");

  start_capture();
  EXPECT_TRUE(fire(capture_box(), key_down("Escape")).default_prevented);
  EXPECT_FALSE(shows("capturing"));
  start_capture();
  fire(capture_box(), mouse(ui::EventKind::mousedown, 0));
  fire(capture_box(), mouse(ui::EventKind::mousedown, 2));
  EXPECT_TRUE(shows("capturing")) << "the primary and secondary buttons are never a hotkey";
  dom_.fire(capture_box(), ui::EventKind::blur);  // a click beside it
  EXPECT_FALSE(shows("capturing"));
  EXPECT_NE(dom_.focused(), tagged("button", "Change key")) << "the focus stays where the user put it";
  EXPECT_EQ(s->prefs.hotkey_bindings.peek().push_to_talk, Hotkey{.key = "F13"});

  // The key already set, pressed to capture it again: the capture's, not the gate's.
  start_capture();
  fire(capture_box(), key_down("F13"));
  EXPECT_FALSE(open());

  dom_.click(tagged("button", "Clear"));
  EXPECT_FALSE(s->prefs.hotkey_bindings.peek().push_to_talk);
  EXPECT_EQ(window_key_text(), "Not assigned");
  EXPECT_TRUE(dom_.has_class(dom_.get(ui::by_class("keybind-key")), "unset"));
  EXPECT_TRUE(has("button", "Set key"));
  EXPECT_FALSE(has("button", "Clear"));
}

TEST_F(PushToTalkKeyTest, HoldingTheKeyInTheWindowOpensTheGateUntilItIsLetGo) {
  type(key_down("KeyM", {.ctrl = true}));
  EXPECT_FALSE(open()) << "no key set yet";
  set_key(Hotkey{.ctrl = true, .key = "KeyM"});
  type(key_down("KeyM"));
  type(key_down("KeyM", {.shift = true, .ctrl = true}));
  EXPECT_FALSE(open()) << "other modifiers make another combination";

  type(key_down("KeyM", {.ctrl = true}));
  EXPECT_TRUE(open());
  type({ui::EventKind::keydown, "KeyM", {.ctrl = true}, 0, true});
  EXPECT_EQ(presses(), 1u) << "the key's repeats are one press";
  type(key_up("ControlLeft"));
  EXPECT_TRUE(open()) << "letting go of a modifier first keeps talking";
  type(key_up("KeyM"));
  EXPECT_TRUE(open()) << "the release delay keeps the end of a word";
  clock_->advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(open());

  // Pressed and released again within the delay: no gap.
  type(key_down("KeyM", {.ctrl = true}));
  type(key_up("KeyM"));
  clock_->advance(std::chrono::milliseconds(150));
  type(key_down("KeyM", {.ctrl = true}));
  clock_->advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(open());

  // The window loses the focus while the key is held: its release goes elsewhere.
  s->desktop.window_focused.set(false);
  settle();
  clock_->advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(open());
  s->desktop.window_focused.set(true);
  settle();
  type(key_up("KeyM"));
  EXPECT_FALSE(open());

  // Held while another key is set: let go, the new key holds from its own press.
  type(key_down("KeyM", {.ctrl = true}));
  set_key(Hotkey{.key = "Mouse4"});
  clock_->advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(open());
  type(mouse(ui::EventKind::mousedown, 3));
  EXPECT_TRUE(open());
  type(mouse(ui::EventKind::mouseup, 3));
  clock_->advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(open());

  // A modifier as the key: its own press carries its flag.
  set_key(Hotkey{.key = "ControlRight"});
  type(key_down("ControlLeft", {.ctrl = true}));
  EXPECT_FALSE(open());
  type(key_down("ControlRight", {.ctrl = true}));
  EXPECT_TRUE(open());
}

}  // namespace
}  // namespace kestrune::testing
