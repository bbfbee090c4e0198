// The Notifications tab: one switch per field, the master switches that
// remove their dependent rows, and the master volume slider.

#include <gtest/gtest.h>

#include "components/settings/notifications_tab.hpp"
#include "sound_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using components::settings::NotificationsTab;
using N = models::NotificationSettings;

// Mounts the Notifications tab and compares what its switches and slider show with the
// notification settings in s. settings() returns a copy, so a test can alter it to build an
// expected value without touching the state.
class NotificationsTabTest : public SoundSettingsTest {
 protected:
  void SetUp() override { mount_tab(NotificationsTab); }
  [[nodiscard]] N settings() const { return s->prefs.notification_settings.peek(); }
  [[nodiscard]] ui::NodeId volume() const { return dom_.get(ui::by_attr("type", "range"), row_of("Volume")); }
  [[nodiscard]] std::string volume_text() const {
    return dom_.text(dom_.get(ui::by_class("volume-value"), row_of("Volume")));
  }
};

TEST_F(NotificationsTabTest, DefaultsShowEverySwitchOnAndTheVolumeAt35) {
  for (auto sw : dom_.find_all(ui::by_attr("role", "switch"))) EXPECT_TRUE(dom_.checked(sw));
  // The loop above would also pass with no switches at all, so the count is needed. It matches the
  // 13 rows of the table in the next test.
  EXPECT_EQ(dom_.find_all(ui::by_attr("role", "switch")).size(), 13u);
  EXPECT_EQ(volume_text(), "35%");
  EXPECT_EQ(dom_.value(volume()), "35");
  // The slider runs from 0 to 200, so 35 fills 35 / 200 = 17.5%.
  EXPECT_EQ(dom_.attr(volume(), "style"), "--fill: 17.5%");
  EXPECT_TRUE(has("h3", "Sounds"));
  EXPECT_TRUE(has("button", "Customize sounds"));
  EXPECT_FALSE(shows("sound-choice"));  // the group starts closed
}

TEST_F(NotificationsTabTest, EachSwitchChangesOnlyItsOwnField) {
  struct Case {
    const char* text;
    bool N::*field;
  } cases[] = {
      {"Show desktop notifications", &N::desktop_enabled},
      {"Direct messages", &N::desktop_dms},
      {"Channel messages", &N::desktop_channel_messages},
      {"Mentions of you (even with channel messages off)", &N::desktop_mentions},
      {"Show message preview", &N::desktop_preview},
      {"Enable notification sounds", &N::enabled},
      {"Chat messages", &N::messages},
      {"Others joining/leaving voice", &N::voice_join_leave},
      {"You joining/leaving voice", &N::self_voice},
      {"Mute/deafen toggling", &N::mute_deafen},
      {"Connection lost", &N::connection_lost},
      {"Someone starts screen sharing", &N::user_went_live},
      {"Someone starts watching your screen share", &N::viewer_watching},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts from the current settings with one field off. Comparing the whole struct afterwards
    // catches a switch that writes to a wrong or a second field.
    N expected = settings();
    expected.*c.field = false;
    dom_.toggle(switch_of(c.text));
    EXPECT_EQ(settings(), expected);
    // Turned on again from the state, so that rows a master switch removed come back.
    s->prefs.notification_settings.update([&](N& n) { n.*c.field = true; });
    settle();
  }
}

TEST_F(NotificationsTabTest, MasterSwitchesRemoveTheirRowsAndKeepTheirValues) {
  // Turned off first so that it differs from its default. When the rows come back, an off switch
  // here proves that the master switch left the stored value alone and did not reset it.
  dom_.toggle(switch_of("Channel messages"));
  dom_.toggle(switch_of("Show desktop notifications"));
  for (const char* row : {"Direct messages", "Channel messages",
                          "Mentions of you (even with channel messages off)", "Show message preview"})
    EXPECT_FALSE(has("span", row)) << row;
  dom_.toggle(switch_of("Show desktop notifications"));
  EXPECT_FALSE(dom_.checked(switch_of("Channel messages")));
  EXPECT_TRUE(dom_.checked(switch_of("Mentions of you (even with channel messages off)")));

  // Opened before its master switch goes off, to show below that the open state is lost with the
  // removed rows, unlike the stored switches.
  dom_.click(tagged("button", "Customize sounds"));
  ASSERT_TRUE(shows("sound-choice"));
  dom_.toggle(switch_of("Enable notification sounds"));
  EXPECT_FALSE(has("label", "Volume"));
  EXPECT_FALSE(has("h3", "Sounds"));
  EXPECT_FALSE(has("button", "Customize sounds"));
  // Two of the three dividers go away together with the sound rows.
  EXPECT_EQ(dom_.find_all(ui::by_class("settings-divider")).size(), 1u);
  dom_.toggle(switch_of("Enable notification sounds"));
  EXPECT_TRUE(has("h3", "Sounds"));
  EXPECT_FALSE(shows("sound-choice"));  // closed again
  EXPECT_EQ(dom_.find_all(ui::by_class("settings-divider")).size(), 3u);
}

TEST_F(NotificationsTabTest, TheVolumeSliderStoresItsShareOfOneHundred) {
  struct Case {
    const char* typed;
    // The cases build on each other: "nope" is not a number and leaves the 0.35 from the case
    // before, and "400" is cut to the upper limit of 2.0.
    float stored;
  } cases[] = {{"105", 1.05f}, {"200", 2.0f}, {"0", 0.0f}, {"35", 0.35f}, {"nope", 0.35f}, {"400", 2.0f}};
  for (const auto& c : cases) {
    dom_.input(volume(), c.typed);
    EXPECT_FLOAT_EQ(settings().volume, c.stored) << c.typed;
  }
  // As a float, 1.05 times 100 is slightly under 105, so the text has to be rounded to show 105%.
  dom_.input(volume(), "105");
  EXPECT_EQ(volume_text(), "105%");
  // Out of range from an edited file: shown as stored.
  s->prefs.notification_settings.update([](N& n) { n.volume = 3.0f; });
  settle();
  EXPECT_EQ(volume_text(), "300%");
  EXPECT_EQ(dom_.attr(volume(), "style"), "--fill: 100%");
  // Only the fill is limited. -0.5 would be -25% of the slider's range and 3.0 would be 150%, so
  // they draw as 0% and 100% while the text repeats the stored number.
  s->prefs.notification_settings.update([](N& n) { n.volume = -0.5f; });
  settle();
  EXPECT_EQ(volume_text(), "-50%");
  EXPECT_EQ(dom_.attr(volume(), "style"), "--fill: 0%");
}

}  // namespace
}  // namespace kestrune::testing
