// The General tab's controls, the chat preview they drive, and the four
// settings switches (one of them on the Profile tab).
#include <fmt/format.h>

#include "components/settings/chat_preview.hpp"
#include "components/settings/general_tab.hpp"
#include "components/settings/profile_tab.hpp"
#include "settings_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using components::settings::ChatPreview;
using components::settings::GeneralTab;
using components::settings::preview_time;
using ui::by_attr;
using ui::by_class;
using ui::by_tag;
using ui::by_text;

// Mounts the General tab before each test and finds its controls by the label a user sees. Tests
// work in two directions: they set a signal in the shared state s, call settle() and read the
// page, or they operate a control and peek at the stored preference.
class GeneralTest : public SettingsScreenTest {
 protected:
  void SetUp() override { mount_tab(GeneralTab); }
  // The row is taken to be the label's direct parent. Searches are limited to it because zoom,
  // spacing and message display all use the same kind-btn class.
  ui::NodeId row(const std::string& label) {
    return dom_.parent(dom_.get(by_class("settings-label") && by_text(label)));
  }
  // Returns a list rather than a single text, so a test can tell no highlighted button from one or
  // from several.
  std::vector<std::string> active_in(const std::string& label) {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("kind-btn") && by_class("active"), row(label)))
      out.push_back(dom_.text(n));
    return out;
  }
  ui::NodeId scale_slider() { return dom_.get(by_attr("type", "range"), row("Chat text size")); }
  // Relies on the span with the text and its input sharing a parent; wrapping either one in
  // another element breaks the lookup.
  ui::NodeId switch_of(const std::string& text) {
    return dom_.get(by_tag("input"), dom_.parent(dom_.get(by_tag("span") && by_text(text))));
  }
};

TEST_F(GeneralTest, ZoomAndSpacingButtonsHighlightOnlyAnExactStep) {
  // Counts the buttons of the whole tab, not of one row, so adding a kind-btn anywhere in the tab
  // changes this total.
  EXPECT_EQ(texts("kind-btn").size(), 7u + 2u + 5u);
  std::vector<std::string> zooms;
  for (auto n : dom_.find_all(by_class("kind-btn"), row("UI zoom"))) zooms.push_back(dom_.text(n));
  EXPECT_EQ(zooms, (std::vector<std::string>{"80%", "90%", "100%", "110%", "125%", "150%", "175%"}));
  struct Zoom {
    float stored;
    std::vector<std::string> active;
  };
  // A button lights up when the stored zoom matches its step within a small tolerance: 1.0005
  // still counts as 100%, while 1.2, lying between 110% and 125%, lights none. The nearest step is
  // never picked as a substitute.
  for (const auto& c :
       std::vector<Zoom>{{1.0f, {"100%"}}, {1.0005f, {"100%"}}, {1.2f, {}}, {1.75f, {"175%"}}}) {
    s->prefs.ui_zoom.set(c.stored);
    settle();
    EXPECT_EQ(active_in("UI zoom"), c.active) << c.stored;
  }
  click(dom_.get(by_class("kind-btn") && by_text("125%")));
  EXPECT_FLOAT_EQ(s->prefs.ui_zoom.peek(), 1.25f);

  EXPECT_EQ(active_in("Group spacing"), std::vector<std::string>{"4px"});
  // 12 is a valid stored value without a button of its own, so the row shows no highlight until a
  // click on 24px replaces it.
  s->prefs.group_spacing.set(12);
  settle();
  EXPECT_TRUE(active_in("Group spacing").empty());
  click(dom_.get(by_class("kind-btn") && by_text("24px")));
  EXPECT_EQ(s->prefs.group_spacing.peek(), 24u);

  click(dom_.get(by_class("kind-btn") && by_text("Compact")));
  EXPECT_TRUE(s->prefs.compact_chat.peek());
  EXPECT_EQ(active_in("Message display"), std::vector<std::string>{"Compact"});
}

// The fill is the position between 0.8 and 1.5, the ends of the slider: 1.0 gives 0.2 / 0.7 =
// 28.57143%. A stored 2.0 lies past the end, so its fill stops at 100% while the value and the
// label still show 200.
TEST_F(GeneralTest, ChatTextSizeSliderShowsPercentAndFillAndClampsInput) {
  struct Shown {
    float scale;
    std::string value, label, fill;
  };
  for (const auto& c : std::vector<Shown>{{0.8f, "80", "80%", "--fill: 0%"},
                                          {1.0f, "100", "100%", "--fill: 28.57143%"},
                                          {1.5f, "150", "150%", "--fill: 100%"},
                                          {2.0f, "200", "200%", "--fill: 100%"}}) {
    s->prefs.chat_scale.set(c.scale);
    settle();
    EXPECT_EQ(dom_.value(scale_slider()), c.value) << c.scale;
    EXPECT_EQ(dom_.attr(scale_slider(), "style"), c.fill) << c.scale;
    EXPECT_EQ(dom_.text(dom_.get(by_class("volume-value"))), c.label);
  }
  struct Moved {
    std::string input;
    float stored;
  };
  // The order of the cases matters. 60 and 170 are pulled to the limits 0.8 and 1.5, and "abc" is
  // expected to leave the 1.5 from the case before it.
  for (const auto& c : std::vector<Moved>{{"105", 1.05f}, {"60", 0.8f}, {"170", 1.5f}, {"abc", 1.5f}}) {
    type(scale_slider(), c.input);
    EXPECT_FLOAT_EQ(s->prefs.chat_scale.peek(), c.stored) << c.input;
  }
  // 1.05 has no exact float, and the stored value times 100 falls just below 105. A label that cut
  // off the fraction would read 104%, so this checks that it is rounded.
  type(scale_slider(), "105");
  EXPECT_EQ(dom_.text(dom_.get(by_class("volume-value"))), "105%");
}

// Each rejected text must keep the value stored before it, which is why 15 repeats after "+15".
// "4294967296" is 2^32, one more than a 32-bit unsigned number holds, and "3 " fails because the
// whole text has to be a number. 0 is accepted.
TEST_F(GeneralTest, AutoAwaySelectStoresOnlyWholeMinutes) {
  const auto select = dom_.get(by_tag("select"), row("Auto-away after"));
  EXPECT_EQ(dom_.value(select), "5");
  s->presence.auto_away_minutes.set(10);
  settle();
  // The selection may appear as a value attribute or only as the element's current value; the
  // attribute is used if there is one.
  EXPECT_EQ(dom_.attr(select, "value").value_or(dom_.value(select)), "10");
  for (const auto& [text, stored] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"0", 0}, {"+15", 15}, {"-3", 15}, {"4294967296", 15}, {"3 ", 15}, {"30", 30}}) {
    type(select, text);
    EXPECT_EQ(s->presence.auto_away_minutes.peek(), stored) << text;
  }
}

TEST_F(GeneralTest, SwitchesWriteTheirOwnPreferenceOnly) {
  struct Case {
    std::string label;
    ui::ReadSignal<bool> value;
  };
  for (const auto& c : std::vector<Case>{{"Use 24-hour time", s->prefs.clock_24h},
                                         {"Show send button", s->prefs.show_send_button},
                                         {"Debug Mode", s->prefs.debug_mode}}) {
    // Taken afresh for each case, because switches turned on by earlier cases stay on.
    const bool others[] = {s->prefs.clock_24h.peek(), s->prefs.show_send_button.peek(),
                           s->prefs.debug_mode.peek()};
    EXPECT_FALSE(c.value.peek()) << c.label << " is off by default";
    EXPECT_FALSE(dom_.checked(switch_of(c.label)));
    dom_.toggle(switch_of(c.label));
    settle();
    EXPECT_TRUE(c.value.peek()) << c.label;
    EXPECT_TRUE(dom_.checked(switch_of(c.label)));
    // Each comparison adds 0 or 1, so the sum is the number of preferences that moved. Together
    // with the check on c.value, a sum of 1 proves that only the switch's own preference changed.
    const int changed = (s->prefs.clock_24h.peek() != others[0]) +
                        (s->prefs.show_send_button.peek() != others[1]) +
                        (s->prefs.debug_mode.peek() != others[2]);
    EXPECT_EQ(changed, 1) << c.label;
  }
  // Opened again, the tab shows what is stored.
  mount_tab(GeneralTab);
  EXPECT_TRUE(dom_.checked(switch_of("Use 24-hour time")));
}

// SetUp has already mounted the General tab, so the Profile tab is mounted here before switch_of
// looks for its switch. This preference starts on, so the toggle is tested from on to off.
TEST_F(GeneralTest, CardBackdropSwitchOnTheProfileTab) {
  mount_tab(components::settings::ProfileTab);
  EXPECT_TRUE(s->prefs.card_backdrop.peek()) << "on by default";
  EXPECT_TRUE(dom_.checked(switch_of("User card backdrop")));
  dom_.toggle(switch_of("User card backdrop"));
  settle();
  EXPECT_FALSE(s->prefs.card_backdrop.peek());
}

// Sets the test clock to a fixed local time and only then mounts the preview, so the expected
// times can be written out as constants. Changing the order would let the first render use the
// real time of day.
class ChatPreviewTest : public SettingsScreenTest {
 protected:
  void SetUp() override {
    // 10:03 local time today, whatever the zone: the preview reads the wall clock.
    const auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_hour = 10;
    local.tm_min = 3;
    local.tm_sec = 0;
    // mktime reads the fields as local time, undoing localtime_r. jump_wall takes a distance
    // rather than a target, hence the subtraction on the next line.
    const auto wanted = std::chrono::system_clock::from_time_t(std::mktime(&local));
    clock_->jump_wall(wanted - clock_->wall_now());
    mount_tab(ChatPreview);
  }
  // Gives one time per message row, in page order. A row with a message-time element has the date
  // in front, which is cut off by its length so that results don't depend on the day; the other
  // rows keep their time in the gutter.
  std::vector<std::string> times() {
    std::vector<std::string> out;
    for (auto row : dom_.find_all(by_class("message"))) {
      auto meta = dom_.find(by_class("message-time"), row);
      if (meta) {
        const auto date = dom_.text(dom_.get(by_class("message-date"), *meta));
        out.push_back(dom_.text(*meta).substr(date.size()));
      } else {
        out.push_back(dom_.text(dom_.get(by_class("message-time-gutter"), row)));
      }
    }
    return out;
  }
  ui::NodeId root() { return dom_.get(by_class("chat-preview")); }
};

TEST_F(ChatPreviewTest, TwoGroupsWithTimesAndTheOwnName) {
  EXPECT_EQ(dom_.attr(root(), "aria-hidden"), "true");
  EXPECT_EQ(cls_of(root()), "chat-messages chat-preview");
  EXPECT_EQ(dom_.attr(root(), "style"), "--chat-scale: 1; --group-spacing: 4px;");
  const auto rows = dom_.child_elements(root());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(cls_of(rows[0]), "message");
  EXPECT_EQ(cls_of(rows[1]), "message grouped");
  EXPECT_EQ(texts("message-author"), (std::vector<std::string>{"Rowan", "You"}));
  EXPECT_EQ(texts("message-avatar"), (std::vector<std::string>{"R", "Y"}));
  const auto authors = dom_.find_all(by_class("message-author"));
  EXPECT_EQ(dom_.attr(authors[0], "style"), "color: #e0a33a;");
  EXPECT_EQ(dom_.attr(authors[1], "style").value_or(""), "");
  // With the clock at 10:03, the four messages are 6, 5, 2 and 1 minutes old.
  EXPECT_EQ(times(), (std::vector<std::string>{"9:57 AM", "9:58 AM", "10:01 AM", "10:02 AM"}));

  s->prefs.clock_24h.set(true);
  s->prefs.compact_chat.set(true);
  s->prefs.chat_scale.set(1.25f);
  s->prefs.group_spacing.set(16);
  settle();
  EXPECT_EQ(times(), (std::vector<std::string>{"09:57", "09:58", "10:01", "10:02"}));
  EXPECT_EQ(cls_of(root()), "chat-messages chat-preview compact");
  EXPECT_EQ(dom_.attr(root(), "style"), "--chat-scale: 1.25; --group-spacing: 16px;");
  EXPECT_TRUE(texts("message-avatar").empty()) << "compact drops the avatar column";
  // The two rows that continue a group still show their time in the gutter; the two that start a
  // group show it in their header.
  EXPECT_EQ(texts("message-time-gutter").size(), 2u);

  // The own name comes from the sign-in of the server whose address equals active_server; before
  // this there was none and the preview said "You".
  models::ServerEntry e;
  e.address = "a";
  e.auth = models::AuthResponse{"tok", "me", "ßigrid", "member"};
  s->server.servers.set({e});
  s->server.active_server.set("a");
  s->prefs.compact_chat.set(false);
  settle();
  EXPECT_EQ(texts("message-author"), (std::vector<std::string>{"Rowan", "ßigrid"}));
  // The capital form of ß is two letters, so the initial becomes "SS". Upper-casing a single byte
  // or character would not produce it.
  EXPECT_EQ(texts("message-avatar"), (std::vector<std::string>{"R", "SS"}));
}

// The last argument is how many minutes to go back: 9:05 less 6 is 08:59, and 00:02 less 6 is
// 23:56 on the day before.
TEST(ChatPreviewTime, TwelveHourHasNoLeadingZeroAndCrossesMidnight) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 9;
  local.tm_min = 5;
  // Lets mktime work out whether daylight saving applies on that date in the machine's zone.
  local.tm_isdst = -1;
  const auto nine = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(preview_time(nine, false, 0), "9:05 AM");
  EXPECT_EQ(preview_time(nine, true, 0), "09:05");
  EXPECT_EQ(preview_time(nine, true, 6), "08:59");
  local.tm_hour = 0;
  local.tm_min = 2;
  const auto after_midnight = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(preview_time(after_midnight, false, 6), "11:56 PM");
  EXPECT_EQ(preview_time(after_midnight, true, 6), "23:56");
}

}  // namespace
}  // namespace kestrune::testing
