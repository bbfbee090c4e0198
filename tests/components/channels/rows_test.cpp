// Channel rows and their marks, the row clicks, voice members and the voice timer.
#include "components/channels/panel_parts.hpp"
#include "events/route.hpp"
#include "panel_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using ui::by_class;
using ui::by_text;
using ui::EventKind;

// Drives the mounted channel panel through seeded state and simulated events, and checks the rows,
// their marks, the voice members and the voice timer. Most tests sign in, fill the state, mount,
// and then read the page elements or the state a click has changed. State changed after the mount
// needs settle() before the page is read again. Time comes from a clock the test moves by hand, so
// the hover delay and the timer's wake-ups are checked to within milliseconds without real
// waiting.
struct MarkCase {
  std::string name;
  std::string kind;
  std::uint32_t mentions;
  bool in_unread;
  bool muted;
  bool open;
  std::string expected_class;
  std::string badge;  // mention badge text, "dot", or ""
};

class RowMarks : public PanelTest, public ::testing::WithParamInterface<MarkCase> {};

// All state is set before the mount, so the first render alone has to get class, badge and icon
// right. An open channel is written as both the active channel and the joined voice channel, so
// one flag serves text and voice rows alike.
TEST_P(RowMarks, FollowKindOpenChannelMentionsUnreadAndLevel) {
  const auto& c = GetParam();
  sign_in();
  s()->chat.channels.set({channel("x", c.kind)});
  if (c.mentions) s()->chat.channel_mentions.set({{"x", c.mentions}});
  if (c.in_unread) s()->chat.unread_channels.set({"x"});
  if (c.muted) s()->chat.channel_notify.set({{"x", models::ChannelNotifyLevel::muted}});
  if (c.open) {
    s()->chat.active_channel.set("x");
    s()->voice.voice_channel.set("x");
  }
  mount();
  EXPECT_EQ(classes(row("x")), c.expected_class);
  const auto badge = dom_.find(by_class("mention-badge"));
  const auto dot = dom_.find(by_class("unread-dot"));
  // Dot and badge exclude each other: each branch also checks that the other mark is absent.
  if (c.badge == "dot") {
    EXPECT_TRUE(dot && !badge);
  } else if (c.badge.empty()) {
    EXPECT_FALSE(dot || badge);
  } else {
    ASSERT_TRUE(badge && !dot);
    EXPECT_EQ(dom_.text(*badge), c.badge);
  }
  // The muted icon is checked apart from the class: a voice row set to muted shows neither.
  EXPECT_EQ(shows("channel-muted-icon"), c.muted && c.kind != "voice");
}

// The rows pin down which rule wins. Three mentions on an unread channel show "3" and no dot; 1234
// mentions are written in full and make the row unread without an entry in the unread set; an open
// channel shows nothing even with five. Muting adds its class but keeps the dot. Only the exact
// kind "voice" is treated as voice, so "Voice" and "video" get the text class, and "Voice" can
// carry a dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowMarks,
    ::testing::Values(
        MarkCase{"mentions_win_over_dot", "text", 3, true, false, false, "channel-btn channel-text unread",
                 "3"},
        MarkCase{"dot", "text", 0, true, false, false, "channel-btn channel-text unread", "dot"},
        MarkCase{"plain", "text", 0, false, false, false, "channel-btn channel-text", ""},
        MarkCase{"no_cap", "text", 1234, false, false, false, "channel-btn channel-text unread", "1234"},
        MarkCase{"open_has_no_marks", "text", 5, true, false, true, "channel-btn channel-text active", ""},
        MarkCase{"muted_keeps_marks", "text", 0, true, true, false,
                 "channel-btn channel-text unread channel-muted", "dot"},
        MarkCase{"voice_never_marked", "voice", 7, true, true, false, "channel-btn", ""},
        MarkCase{"joined_voice", "voice", 0, false, false, true, "channel-btn active", ""},
        MarkCase{"video_is_text", "video", 0, false, false, false, "channel-btn channel-text", ""},
        MarkCase{"capital_voice_is_text", "Voice", 0, true, false, false, "channel-btn channel-text unread",
                 "dot"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PanelTest, KindIconsAndThePrivateMarkComeBeforeTheTimer) {
  sign_in();
  auto v = channel("v", "voice");
  v.private_ = true;
  s()->chat.channels.set({v, channel("t"), channel("c", "video")});
  s()->voice.voice_active_since.set({{"v", clock_->now()}});
  mount();
  // Reads the name of the icon drawn inside the row's icon holder, or an empty string if the
  // attribute is absent, so a missing icon fails the comparison instead of ending the test.
  auto icon_of = [&](const std::string& id) {
    return dom_.attr(dom_.child_elements(dom_.get(by_class("channel-icon"), row(id)))[0], "data-icon")
        .value_or("");
  };
  EXPECT_EQ(icon_of("v"), "speaker");
  EXPECT_EQ(icon_of("t"), "hash");
  EXPECT_EQ(icon_of("c"), "video");
  const auto kids = dom_.child_elements(row("v"));
  // The count must be certain before the indexes below are used. The private mark is third and the
  // timer last, so the timer's changing text has no mark after it.
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_TRUE(dom_.has_class(kids[2], "channel-private-icon"));
  EXPECT_TRUE(dom_.has_class(kids[3], "voice-timer"));
}

TEST_F(PanelTest, TextClickOpensTheChannelAndRemembersItOnTheSavedServer) {
  sign_in();
  // Starts from the viewer layout so that the switch to the chat layout can be seen as an effect
  // of the click.
  s()->streams.dock_mode.set(state::ViewerLayoutMode::Viewer);
  s()->chat.channels.set({channel("t")});
  mount();
  dom_.click(row("t"));
  EXPECT_EQ(s()->chat.active_channel.peek(), "t");
  EXPECT_EQ(s()->server.servers.peek()[0].last_channel, "t");
  EXPECT_EQ(s()->streams.dock_mode.peek(), state::ViewerLayoutMode::Chat);
}

TEST_F(PanelTest, TextClickWithoutAnOpenServerChangesNoSavedServer) {
  sign_in();
  // With no active server the click still opens the channel, but there is no saved entry to write
  // to. The one that exists must stay as it is and not be taken as a default.
  s()->server.active_server.set(std::nullopt);
  s()->chat.channels.set({channel("t")});
  mount();
  dom_.click(row("t"));
  EXPECT_EQ(s()->chat.active_channel.peek(), "t");
  EXPECT_FALSE(s()->server.servers.peek()[0].last_channel);
}

TEST_F(PanelTest, VoiceClickJoinsThroughTheStateAndNeverLeavesTheSameChannel) {
  sign_in();
  s()->chat.channels.set({channel("v", "voice"), channel("w", "voice")});
  mount();
  // The joined channel is written straight into the state, so the first click meets a user who is
  // already in v without a join having run.
  s()->voice.voice_channel.set("v");
  settle();
  dom_.click(row("v"));
  EXPECT_EQ(s()->voice.voice_channel.peek(), "v") << "the channel the user is in: nothing at all";
  EXPECT_FALSE(s()->voice.voice_resume.peek());

  dom_.click(row("w"));
  EXPECT_FALSE(s()->voice.voice_channel.peek()) << "left the old channel first";
  // The join reached the state's voice interface; without a confirmed
  // connection it waits there as the user's own choice.
  ASSERT_TRUE(s()->voice.voice_resume.peek());
  EXPECT_EQ(s()->voice.voice_resume.peek()->channel_id, "w");
  EXPECT_EQ(s()->voice.voice_resume.peek()->address, "srv");
  EXPECT_TRUE(s()->voice.voice_resume.peek()->deliberate);
  EXPECT_FALSE(s()->chat.active_channel.peek()) << "a voice click opens no text channel";
}

TEST_F(PanelTest, RightClickOnVoiceNeedsManageChannelsButTextAlwaysOpensTheMenu) {
  sign_in();
  s()->chat.channels.set({channel("v", "voice"), channel("t")});
  mount();
  // The voice row goes first, while no menu is open: after the text row's right-click the backdrop
  // would be there anyway. An event that is not prevented is left to the page's own handling.
  EXPECT_FALSE(dom_.fire(row("v"), EventKind::contextmenu).default_prevented);
  EXPECT_FALSE(shows("context-backdrop"));
  EXPECT_TRUE(dom_.fire(row("t"), EventKind::contextmenu, {.client_x = 1, .client_y = 2}).default_prevented);
  EXPECT_TRUE(shows("context-backdrop"));
}

// The initial is a whole character, not a byte: "é" and the emoji take several bytes in UTF-8 and
// must not be cut. Upper-casing may lengthen it, as "ß" becomes "SS", and an empty name gives "?".
TEST(MemberInitial, UpperCasesTheFirstCharacterFully) {
  using components::channels::member_initial;
  EXPECT_EQ(member_initial(""), "?");
  EXPECT_EQ(member_initial("ßig"), "SS");
  EXPECT_EQ(member_initial("émile"), "É");
  EXPECT_EQ(member_initial("😀x"), "😀");
}

// Every name in the column stands alone in an isolated element and reads as
// its owner wrote it, U+202E included: it cannot reorder the badges, counts
// and marks beside it.
TEST_F(PanelTest, OutsideNamesStandInIsolatedElementsOfTheirOwn) {
  // U+202E makes the text after it run right to left, and without isolation that would carry on
  // into neighbouring text on the same line.
  const std::string spoof = "Mal\u202Elory";
  sign_in("admin");
  s()->server.server_name.set(spoof);
  auto text = channel("t", "text", "k");
  text.name = spoof;
  auto voice = channel("v", "voice", "k");
  voice.name = spoof + " voice";
  auto group = category("k");
  group.name = spoof + " group";
  auto talker = member("u", "v");
  talker.username = spoof + " talker";
  s()->chat.categories.set({group});
  s()->chat.channels.set({text, voice});
  s()->members.online_users.set({talker});
  mount();
  struct Place {
    const char* cls;
    std::string name;
  };
  const Place places[] = {{"panel-header-name", spoof},
                          {"category-name", spoof + " group"},
                          {"channel-name", spoof},
                          {"voice-member-name", spoof + " talker"}};
  for (const auto& p : places) {
    const auto holder = dom_.get(by_class(p.cls));
    const auto named = dom_.find_all(ui::by_attr("dir", "auto"), holder);
    // The attribute may sit on the holder or on an element inside it. If neither has it, the
    // holder is used, so the check below fails with the class name in its message. The exact text
    // comparison then proves that the element holds the name and nothing else.
    const auto node = dom_.attr(holder, "dir") ? holder : (named.empty() ? holder : named[0]);
    EXPECT_EQ(dom_.attr(node, "dir"), "auto") << p.cls;
    EXPECT_EQ(dom_.text(node), p.name) << p.cls;
  }
}

TEST_F(PanelTest, VoiceMembersFollowTheMemberListWithTheirBadgesAndClasses) {
  sign_in("member", "me");
  s()->members.my_permissions.set({"move_members"});
  s()->chat.channels.set({channel("v", "voice"), channel("e", "voice"), channel("t")});
  // Muted and deafened at once, to show that a single badge is drawn and that "Deafened" wins over
  // "Muted".
  auto both = member("b", "v");
  both.muted = both.deafened = true;
  auto lost = member("l", "v");
  lost.voice_link_lost = true;
  auto mute = member("m", "v");
  mute.muted = true;
  // The order is not alphabetical on purpose: the rows have to keep the list's order. x is placed
  // in the text channel t and so must not appear at all.
  s()->members.online_users.set({member("z", "v"), both, member("x", "t"), lost, mute, member("me", "v")});
  s()->voice.speaking_users.set({"l"});
  mount();
  const auto rows = dom_.find_all(by_class("voice-member"));
  ASSERT_EQ(rows.size(), 5u) << "text channels and empty voice channels list nobody";
  std::vector<std::string> names;
  for (auto r : rows) names.push_back(dom_.text(dom_.get(by_class("voice-member-name"), r)));
  EXPECT_EQ(names, (std::vector<std::string>{"user-z", "user-b", "user-l", "user-m", "user-me"}));
  // l is the only one speaking and the only one with a lost link; "movable" comes from the
  // move_members permission set above.
  EXPECT_EQ(classes(rows[2]), "voice-member speaking link-lost movable");
  EXPECT_EQ(dom_.attr(rows[2], "title"), "Connection lost — they probably can't hear you");
  const auto badges = dom_.find_all(by_class("voice-member-badge"), rows[1]);
  ASSERT_EQ(badges.size(), 1u);
  EXPECT_EQ(dom_.attr(badges[0], "title"), "Deafened");
  EXPECT_EQ(dom_.attr(dom_.get(by_class("voice-member-badge"), rows[3]), "title"), "Muted");

  // The own row: no volume popover, and the right-click is still swallowed.
  const auto own = dom_.fire(rows[4], EventKind::contextmenu, {.client_x = 5, .client_y = 6});
  EXPECT_TRUE(own.default_prevented);
  EXPECT_FALSE(s()->overlays.volume_popover.peek());
  dom_.fire(rows[0], EventKind::contextmenu, {.client_x = 5, .client_y = 6});
  ASSERT_TRUE(s()->overlays.volume_popover.peek());
  EXPECT_EQ(s()->overlays.volume_popover.peek()->user_id, "z");
  EXPECT_FALSE(shows("context-backdrop")) << "the member menu stops before the panel's";
}

// The panel draws the members in voice alone: a push about a member who is
// not in voice (most of a large server's presence churn) renders no panel;
// a member in voice who changes, joins or leaves renders it.
TEST_F(PanelTest, OnlyPushesAboutMembersInVoiceRenderThePanel) {
  sign_in();
  s()->chat.channels.set({channel("v", "voice"), channel("t")});
  s()->members.online_users.set({member("a", "v"), member("b"), member("c")});
  mount();
  // Sends a raw event through the same routing as a server message, then lets the renders it
  // caused finish, so the count and the page are up to date after each push.
  const auto push = [&](const std::string& frame) {
    events::route_text(frame, "srv", s());
    settle();
  };
  // Taken after the mount, so the first render is not counted. The three pushes that follow change
  // b's status, remove b and add d, none of them in voice, and the count must not move.
  const auto renders = dom_.renderer().stats().renders;
  push(R"({"event":"user_presence_updated","user_id":"b","status":"away"})");
  push(R"({"event":"user_offline","user_id":"b"})");
  push(R"({"event":"user_online","user_id":"d","username":"user-d","role":"member"})");
  EXPECT_EQ(dom_.renderer().stats().renders, renders) << "renders";

  push(R"({"event":"voice_state_updated","user_id":"a","muted":true,"deafened":false})");
  EXPECT_EQ(dom_.attr(dom_.get(by_class("voice-member-badge")), "title"), "Muted");
  // c was online outside voice, so joining adds a second row to a's. When a leaves, c's row is the
  // one that remains.
  push(R"({"event":"user_joined_voice","user_id":"c","channel_id":"v"})");
  EXPECT_EQ(dom_.find_all(by_class("voice-member")).size(), 2u);
  push(R"({"event":"user_left_voice","user_id":"a","channel_id":"v"})");
  ASSERT_EQ(dom_.find_all(by_class("voice-member")).size(), 1u);
  EXPECT_EQ(dom_.text(dom_.get(by_class("voice-member-name"))), "user-c");
}

TEST_F(PanelTest, SharingMemberShowsLiveAndTheHoverCardComesOnlyAfterARest) {
  sign_in();
  s()->chat.channels.set({channel("v", "voice")});
  s()->members.online_users.set({member("a", "v"), member("b", "v")});
  s()->streams.video_producers.set({{"a", "pa"}, {"b", "pb"}});
  mount();
  const auto rows = dom_.find_all(by_class("voice-member"));
  EXPECT_EQ(dom_.attr(dom_.get(by_class("live-badge"), rows[0]), "title"),
            "Sharing screen — double-click to watch");

  // The card's top is the pointer's page position less its offset in the row: 160 - 5 = 155 for b.
  // b is entered at 200 ms, so at 450 ms a's 400 ms wait has run out but b's has not, and the card
  // stays hidden. At 650 ms b's own wait is over and the last value turns true.
  dom_.fire(rows[0], EventKind::mouseenter, {.client_y = 130, .element_y = 10});
  clock_->advance(200ms);
  dom_.fire(rows[1], EventKind::mouseenter, {.client_y = 160, .element_y = 5});
  clock_->advance(250ms);
  ASSERT_TRUE(s()->overlays.stream_hover.peek());
  EXPECT_EQ(*s()->overlays.stream_hover.peek(), (state::StreamHover{"b", 155, false}))
      << "a's task found b pending";
  clock_->advance(200ms);
  EXPECT_EQ(*s()->overlays.stream_hover.peek(), (state::StreamHover{"b", 155, true}));

  // A middle-button press closes the card and arms no move.
  dom_.fire(rows[1], EventKind::mousedown, {.button = 1});
  EXPECT_FALSE(s()->overlays.stream_hover.peek());
  dom_.fire(rows[0], EventKind::mouseenter, {.client_y = 130, .element_y = 10});
  dom_.fire(rows[0], EventKind::mouseleave);
  // Goes past the full 400 ms, so a wait that survived the mouseleave would have shown its card by
  // now.
  clock_->advance(500ms);
  EXPECT_FALSE(s()->overlays.stream_hover.peek()) << "left before 400 ms: no card";

  // A double click opens the stream through the state's viewer interface.
  dom_.fire(rows[0], EventKind::dblclick);
  EXPECT_TRUE(s()->desktop.notice.peek());
}

TEST(VoiceTimerText, ShowsWholeHoursAndTwoDigitMinutes) {
  using components::channels::elapsed_text;
  const rt::Instant t0{};
  // Seconds are cut off, not rounded: 3599 s is still "0:59". Hours have no leading zero and do
  // not wrap into days, so 25 h 3 min reads "25:03".
  const std::vector<std::pair<std::chrono::seconds, std::string>> cases = {
      {0s, "0:00"},    {59s, "0:00"},         {61s, "0:01"},          {3599s, "0:59"},
      {3600s, "1:00"}, {25h + 3min, "25:03"}, {123h + 4min, "123:04"}};
  for (const auto& [elapsed, text] : cases)
    EXPECT_EQ(elapsed_text(t0, t0 + elapsed), text) << elapsed.count();
  // A start later than now counts as zero and gives no negative time.
  EXPECT_EQ(elapsed_text(t0 + 10s, t0), "0:00") << "a start in the future";
}

TEST_F(PanelTest, VoiceTimerWakesOnTheMinuteAndFollowsANewStartAtOnce) {
  sign_in();
  s()->chat.channels.set({channel("v", "voice")});
  s()->voice.voice_active_since.set({{"v", clock_->now() - 30s}});
  mount();
  auto text = [&] { return dom_.text(dom_.get(by_class("voice-timer"))); };
  EXPECT_EQ(text(), "0:00");
  // The elapsed time is now 60.04 s, yet the old text still stands; 20 ms later it has changed.
  // The wake-up is thus set slightly past the minute, so that the new minute has surely begun when
  // the text is worked out.
  clock_->advance(30'040ms);
  EXPECT_EQ(text(), "0:00");
  clock_->advance(20ms);
  EXPECT_EQ(text(), "0:01");

  // The new start puts the elapsed time at 3601 s, so the next minute is 59 s away.
  s()->voice.voice_active_since.set({{"v", clock_->now() - 3600s - 1s}});
  settle();
  EXPECT_EQ(text(), "1:00") << "a changed start shows at once";
  // Brings the elapsed time to 3660.05 s, just past the minute. A wake-up still tied to the old
  // start would come nearly a second later, and the text would remain "1:00".
  clock_->advance(59'050ms);
  EXPECT_EQ(text(), "1:01") << "and the wake-ups follow the new start";

  // Without a start time for the channel, the timer is removed from the row and not left at its
  // last value.
  s()->voice.voice_active_since.set({});
  settle();
  EXPECT_FALSE(shows("voice-timer"));
}

}  // namespace
}  // namespace kestrune::testing
