// "Choose…" of a sound row against a FileChooser portal of the test's own on
// a private session bus: one file, one "Audio" filter, no title or folder;
// a pick is imported, a cancel or a failed portal changes nothing.

#include <gtest/gtest.h>

#include "components/settings/notifications_tab.hpp"
#include "sound_fixture.hpp"
#include "state/app_state.hpp"
#include "support/file_chooser_portal.hpp"
#include "support/session_bus.hpp"

namespace kestrune::testing {
namespace {

class SoundChoicePortalTest : public SoundSettingsTest {
 protected:
  void SetUp() override {
    dialogs_.reset();  // the program's own portal dialog
    mount_tab(components::settings::NotificationsTab);
    dom_.click(tagged("button", "Customize sounds"));
  }
  [[nodiscard]] ui::NodeId choose() const {
    const auto label = dom_.get(ui::by_class("sound-choice-label") && ui::by_text("Chat message"));
    return dom_.get(ui::by_tag("button") && ui::by_text("Choose…"), dom_.parent(dom_.parent(label)));
  }

  SessionBus bus_;
};

TEST_F(SoundChoicePortalTest, ThePortalIsAskedForOneAudioFile) {
  ASSERT_FALSE(bus_.address().empty());
  const auto picked = dir_.path() / "bell tone.wav";
  write_mono_wav(picked, 4800);
  const FileChooserPortal::Filters audio{
      {"Audio", {{0, "*.wav"}, {0, "*.mp3"}, {0, "*.ogg"}, {0, "*.flac"}, {0, "*.oga"}}}};
  struct Case {
    std::uint32_t code;
    std::string uri;
  } cases[] = {{1, ""}, {2, ""}, {0, "file://" + dir_.path().string() + "/bell%20tone.wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FileChooserPortal portal(c.code, c.uri);
    ASSERT_TRUE(portal.ok());
    dom_.click(choose());
    ASSERT_TRUE(until([&] { return !portal.asked().empty(); }));
    if (c.code == 0) {
      ASSERT_TRUE(until([&] { return s->prefs.notification_sounds.peek().contains("message"); }));
      EXPECT_EQ(s->prefs.notification_sounds.peek().at("message").display_name, "bell tone.wav");
    } else {
      idle(std::chrono::milliseconds(300));
      EXPECT_TRUE(s->prefs.notification_sounds.peek().empty());
      EXPECT_FALSE(shows("error-text"));
    }
    const auto asked = portal.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "OpenFile");
    EXPECT_EQ(asked[0].title, "");
    EXPECT_FALSE(asked[0].current_folder);
    EXPECT_EQ(asked[0].multiple, false);
    EXPECT_EQ(asked[0].filters, audio);
  }
}

}  // namespace
}  // namespace kestrune::testing
