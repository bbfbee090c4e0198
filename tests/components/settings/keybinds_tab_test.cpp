// The Keybinds tab: the three views of the global-shortcut status, the
// push-to-talk note and warning, and "Change shortcuts" with its outcome.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "components/settings/keybinds_tab.hpp"
#include "sound_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using components::settings::KeybindsTab;
using components::settings::ShortcutEditor;
using models::hotkeys::HotkeyAction;
using models::hotkeys::HotkeyStatus;

class KeybindsTabTest : public SoundSettingsTest {
 protected:
  void SetUp() override {
    dom_.renderer().provide_root_context(ShortcutEditor{
        std::make_shared<std::function<std::optional<std::string>()>>([this]() -> std::optional<std::string> {
          ++calls_;
          return answer_;
        })});
    mount_tab(KeybindsTab);
  }
  void status(HotkeyStatus st) {
    s->desktop.hotkey_status.set(std::move(st));
    settle();
  }
  void push_to_talk(bool on) {
    s->voice.audio_settings.update([&](models::AudioSettings& a) {
      a.voice_mode = on ? models::VoiceMode::push_to_talk : models::VoiceMode::voice_activity;
    });
    settle();
  }
  [[nodiscard]] std::vector<std::string> texts(const std::string& cls) const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class(cls))) out.push_back(dom_.text(n));
    return out;
  }
  static HotkeyStatus bound(std::optional<std::string> ptt, std::optional<std::string> mute,
                            std::optional<std::string> deafen) {
    return HotkeyStatus::bound({{HotkeyAction::PushToTalk, std::move(ptt)},
                                {HotkeyAction::ToggleMute, std::move(mute)},
                                {HotkeyAction::ToggleDeafen, std::move(deafen)}});
  }
  // Clicks "Change shortcuts" and waits for the request to end.
  void change_shortcuts() {
    const int before = calls_;
    dom_.click(tagged("button", "Change shortcuts"));
    ASSERT_TRUE(until([&] { return calls_ > before; }));
    idle(std::chrono::milliseconds(200));
  }

  std::atomic<int> calls_{0};
  std::optional<std::string> answer_;
};

TEST_F(KeybindsTabTest, BeforeThePortalReportsOnlyTheHeadAndStarting) {
  EXPECT_EQ(
      texts("settings-hint"),
      (std::vector<std::string>{
          "These work while another app, like a game, has focus.",
          "Push to talk only applies when Input Mode is set to Push to talk (Sound tab).", "Starting…"}));
  EXPECT_TRUE(has("h3", "Global keybinds"));
  EXPECT_FALSE(has("button", "Change shortcuts"));
  push_to_talk(true);
  EXPECT_TRUE(
      has("p", "Input mode is Push to talk: your mic only transmits while the push-to-talk key is held."));
}

TEST_F(KeybindsTabTest, UnavailableShowsTheReasonAfterThePrefix) {
  for (const char* reason : {"portal connection closed", ""}) {
    status(HotkeyStatus::unavailable(reason));
    EXPECT_EQ(texts("keybind-warning"),
              std::vector<std::string>{std::string("Global keybinds aren't available: ") + reason});
    EXPECT_FALSE(shows("keybind-row"));
    EXPECT_FALSE(has("button", "Change shortcuts"));
  }
}

TEST_F(KeybindsTabTest, BoundRowsShowTheDesktopsKeysVerbatim) {
  status(bound(std::nullopt, " Ctrl+M ", "Ctrl+D"));
  EXPECT_EQ(texts("keybind-action"),
            (std::vector<std::string>{"Push to talk", "Toggle mute", "Toggle deafen"}));
  EXPECT_EQ(texts("keybind-key"), (std::vector<std::string>{"Not assigned", " Ctrl+M ", "Ctrl+D"}));
  EXPECT_TRUE(dom_.has_class(dom_.get(ui::by_class("keybind-key")), "unset"));
  EXPECT_TRUE(has(
      "p", "Your desktop manages these keys. On KDE: System Settings → Keyboard → Shortcuts → Kestrune."));
  EXPECT_TRUE(texts("keybind-warning").empty());  // voice activity: no push-to-talk warning
  push_to_talk(true);
  EXPECT_EQ(texts("keybind-warning"),
            std::vector<std::string>{
                "No push-to-talk key is assigned yet — you won't transmit until you assign one."});
  status(bound("F13", " Ctrl+M ", "Ctrl+D"));  // the desktop assigned one
  EXPECT_TRUE(texts("keybind-warning").empty());
}

TEST_F(KeybindsTabTest, TheEditorRequestsOutcomeStaysUntilTheNextEndsOrTheTabCloses) {
  push_to_talk(true);
  status(bound(std::nullopt, std::nullopt, std::nullopt));
  answer_ =
      "Your desktop can't open its shortcut editor from here — set them in your system settings' "
      "Shortcuts page (look for Kestrune).";
  change_shortcuts();
  // The failure first, then the push-to-talk warning.
  EXPECT_EQ(texts("keybind-warning"),
            (std::vector<std::string>{*answer_,
                                      "No push-to-talk key is assigned yet — you won't transmit until you "
                                      "assign one."}));
  answer_.reset();
  change_shortcuts();
  EXPECT_EQ(texts("keybind-warning").size(), 1u);

  answer_ = "Global shortcuts aren't connected.";
  change_shortcuts();
  EXPECT_EQ(texts("keybind-warning").front(), "Global shortcuts aren't connected.");
  unmount_tab();
  shown_.set(true);
  settle();
  EXPECT_EQ(texts("keybind-warning").size(), 1u);  // a new tab starts without a message
}

}  // namespace
}  // namespace kestrune::testing
