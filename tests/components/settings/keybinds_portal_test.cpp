// "Change shortcuts" against a GlobalShortcuts portal of the test's own on a
// private session bus: the tab shows the keys the portal bound and asks the
// portal's editor through the program's own session.

#include <gtest/gtest.h>

#include "components/settings/keybinds_tab.hpp"
#include "desktop/hotkeys.hpp"
#include "engine_control/audio.hpp"
#include "sound_fixture.hpp"
#include "state/app_state.hpp"
#include "support/session_bus.hpp"
#include "support/shortcuts_portal.hpp"

namespace kestrune::testing {
namespace {

namespace hotkeys = desktop::hotkeys;

class KeybindsPortalTest : public SoundSettingsTest {
 protected:
  // What the root component does with the hotkey queue: statuses into the state.
  void apply_events() {
    while (auto event = events_.try_recv())
      if (auto* status = std::get_if<models::hotkeys::HotkeyStatus>(&*event))
        s->desktop.hotkey_status.set(*status);
  }
  // The desktop's keys: the first group's (the window's own key has a group of its own).
  [[nodiscard]] std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class("keybind-key"), dom_.get(ui::by_class("settings-group"))))
      out.push_back(dom_.text(n));
    return out;
  }

  SessionBus bus_;
  std::pair<rt::Sender<hotkeys::HotkeyEvent>, rt::Receiver<hotkeys::HotkeyEvent>> queue_ =
      rt::unbounded<hotkeys::HotkeyEvent>();
  rt::Receiver<hotkeys::HotkeyEvent>& events_ = queue_.second;
};

TEST_F(KeybindsPortalTest, ShowsTheBoundKeysAndOpensThePortalsEditor) {
  ASSERT_FALSE(bus_.address().empty());
  ShortcutsPortal portal(
      {.bound = ShortcutsPortal::Shortcuts{{"push-to-talk", "F13"}, {"toggle-deafen", "Ctrl+D"}}});
  ASSERT_TRUE(portal.ok());
  mount_tab(components::settings::KeybindsTab);
  ASSERT_TRUE(hotkeys::setup(engine_control::audio(s).ptt, queue_.first));
  ASSERT_TRUE(until([&] {
    apply_events();
    return keys().size() == 3;
  }));
  EXPECT_EQ(keys(), (std::vector<std::string>{"F13", "Not assigned", "Ctrl+D"}));
  // The report comes a moment before the session is stored: a person may have to ask twice.
  for (int attempt = 0; attempt < 50 && portal.configure_calls() == 0; ++attempt) {
    dom_.click(tagged("button", "Change shortcuts"));
    idle(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(portal.configure_calls(), 1);
  ASSERT_TRUE(until([&] { return !shows("keybind-warning"); }));
}

}  // namespace
}  // namespace kestrune::testing
