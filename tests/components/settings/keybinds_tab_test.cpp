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
    // Provided before mounting, so that the tab finds this editor when it is built. The callback
    // captures the fixture and counts each request before it returns the prepared answer.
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
  // Changes only the voice mode and keeps the other audio settings, because the missing-key
  // warnings depend on this mode.
  void push_to_talk(bool on) {
    s->voice.audio_settings.update([&](models::AudioSettings& a) {
      a.voice_mode = on ? models::VoiceMode::push_to_talk : models::VoiceMode::voice_activity;
    });
    settle();
  }
  // Searches the whole page unless given a node. Pass desktop_group() to leave out the window's
  // own key, whose row uses the same classes.
  [[nodiscard]] std::vector<std::string> texts(const std::string& cls,
                                               ui::NodeId within = ui::kRootNode) const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class(cls), within)) out.push_back(dom_.text(n));
    return out;
  }
  // The desktop's group; the window's own key follows it.
  [[nodiscard]] ui::NodeId desktop_group() const { return dom_.get(ui::by_class("settings-group")); }
  // Lists all three actions each time; an action passed as nullopt is reported by the desktop but
  // has no key.
  static HotkeyStatus bound(std::optional<std::string> ptt, std::optional<std::string> mute,
                            std::optional<std::string> deafen) {
    return HotkeyStatus::bound({{HotkeyAction::PushToTalk, std::move(ptt)},
                                {HotkeyAction::ToggleMute, std::move(mute)},
                                {HotkeyAction::ToggleDeafen, std::move(deafen)}});
  }
  // Clicks "Change shortcuts" and waits for the request to end.
  void change_shortcuts() {
    // Compared with the count from before the click, so the helper works repeatedly within one
    // test. If the wait fails, ASSERT_TRUE leaves only this helper and the calling test carries
    // on.
    const int before = calls_;
    dom_.click(tagged("button", "Change shortcuts"));
    ASSERT_TRUE(until([&] { return calls_ > before; }));
    // The count rises before the answer is returned, so seeing it rise does not mean the tab has
    // shown the outcome yet. This pause gives it time to arrive.
    idle(std::chrono::milliseconds(200));
  }

  // Atomic, so it can be polled even while the request runs on another thread. answer_ is not, so
  // set it before clicking.
  std::atomic<int> calls_{0};
  // Empty means the editor opened without a problem; a text is the failure message that the tab
  // shows.
  std::optional<std::string> answer_;
};

// No status is set here, so this is the tab's starting view. The push-to-talk hint then changes
// its wording with the voice mode alone, without any report from the desktop.
TEST_F(KeybindsTabTest, BeforeThePortalReportsOnlyTheHeadAndStarting) {
  EXPECT_EQ(
      texts("settings-hint", desktop_group()),
      (std::vector<std::string>{
          "These work while another app, like a game, has focus.",
          "Push to talk only applies when Input Mode is set to Push to talk (Sound tab).", "Starting…"}));
  EXPECT_TRUE(has("h3", "Global keybinds"));
  EXPECT_FALSE(has("button", "Change shortcuts"));
  push_to_talk(true);
  EXPECT_TRUE(
      has("p", "Input mode is Push to talk: your mic only transmits while the push-to-talk key is held."));
}

TEST_F(KeybindsTabTest, UnavailableSaysWhyInPlainSentences) {
  struct Case {
    const char* reason;
    const char* shown;
  } cases[] = {
      {"Your desktop doesn't offer global shortcuts to apps (no desktop portal is running).",
       "Global keybinds aren't available. Your desktop doesn't offer global shortcuts to apps (no desktop "
       "portal is running)."},
      {"", "Global keybinds aren't available."},
  };
  // The second case replaces the first on the same mounted tab. An empty reason must leave the
  // fixed sentence alone, with no trailing space.
  for (const auto& c : cases) {
    status(HotkeyStatus::unavailable(c.reason));
    EXPECT_EQ(texts("keybind-warning"), std::vector<std::string>{c.shown});
    // The desktop's rows and button are gone; the window's own key stays.
    EXPECT_EQ(texts("keybind-action"), std::vector<std::string>{"Push to talk"});
    EXPECT_FALSE(has("button", "Change shortcuts"));
    EXPECT_TRUE(has("button", "Set key"));
  }
}

TEST_F(KeybindsTabTest, TheWindowsKeyStandsInForAMissingDesktopKey) {
  push_to_talk(true);
  const std::string no_key = "No push-to-talk key is assigned yet — you won't transmit until you assign one.";
  status(
      HotkeyStatus::unavailable("Your desktop doesn't offer global shortcuts to apps (portal connection "
                                "closed)."));
  // The reason for the missing desktop shortcuts comes first, so the missing-key warning is the
  // last element.
  EXPECT_EQ(texts("keybind-warning").back(), no_key) << "no key anywhere: push to talk never transmits";
  EXPECT_TRUE(has("p", "This key works only while Kestrune's window has focus."));
  // Gives the window its own key, which is enough to end the missing-key warning even though the
  // desktop still offers nothing.
  s->prefs.hotkey_bindings.update(
      [](models::HotkeyBindings& b) { b.push_to_talk = models::Hotkey{.key = "F13"}; });
  settle();
  EXPECT_EQ(texts("keybind-warning").size(), 1u) << "only the reason the desktop gives none";
  EXPECT_EQ(texts("keybind-key"), std::vector<std::string>{"F13"});

  // The desktop's rows without a key for push to talk: the window's key does.
  status(bound(std::nullopt, "Ctrl+M", std::nullopt));
  // F13 from the step above is still the window's key. Clearing it leaves push to talk without a
  // key in either place, and the warning returns once rather than in both groups.
  EXPECT_TRUE(texts("keybind-warning").empty());
  dom_.click(tagged("button", "Clear"));
  EXPECT_EQ(texts("keybind-warning"), std::vector<std::string>{no_key})
      << "said once, under the desktop's rows";
  EXPECT_FALSE(s->prefs.hotkey_bindings.peek().push_to_talk);
}

TEST_F(KeybindsTabTest, BoundRowsShowTheDesktopsKeysVerbatim) {
  status(bound(std::nullopt, " Ctrl+M ", "Ctrl+D"));
  EXPECT_EQ(texts("keybind-action", desktop_group()),
            (std::vector<std::string>{"Push to talk", "Toggle mute", "Toggle deafen"}));
  // The spaces around Ctrl+M must survive: the tab shows the desktop's text as it came and does
  // not trim it.
  EXPECT_EQ(texts("keybind-key", desktop_group()),
            (std::vector<std::string>{"Not assigned", " Ctrl+M ", "Ctrl+D"}));
  // Picks the first key on the page, the desktop's push-to-talk row, which has no key in this
  // status.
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

// A request's outcome belongs to the mounted tab, while the status and voice mode live in s. The
// push-to-talk warning is therefore present throughout, and the number of warnings shows whether
// an editor message stands beside it.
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
  // A request that succeeds removes the earlier failure; the one warning left is the missing key.
  answer_.reset();
  change_shortcuts();
  EXPECT_EQ(texts("keybind-warning").size(), 1u);

  answer_ = "Global shortcuts aren't connected.";
  change_shortcuts();
  EXPECT_EQ(texts("keybind-warning").front(), "Global shortcuts aren't connected.");
  // Closing and reopening drops the editor's message but not the state, so the single remaining
  // warning is again the missing key.
  unmount_tab();
  shown_.set(true);
  settle();
  EXPECT_EQ(texts("keybind-warning").size(), 1u);  // a new tab starts without a message
}

}  // namespace
}  // namespace kestrune::testing
