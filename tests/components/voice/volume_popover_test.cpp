// The member volume popover: its place and closing, the slider and the mute
// switch with what they store and what the voice session hears, the buttons
// a member's streams, channel and the own permissions give, and what each
// button does (a viewer opened or closed, a listen-along ended or started,
// "kick_voice" on the open server's socket).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "components/voice/volume_popover.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/listen_along.hpp"
#include "engine_control/stream_viewers.hpp"
#include "engine_control/voice_call.hpp"
#include "screenshare/listen.hpp"
#include "session/server_connection.hpp"
#include "state/state_fixture.hpp"
#include "support/seeded_sessions.hpp"
#include "volume_fixture.hpp"

namespace kestrune::testing {
namespace {

using ui::by_attr;
using ui::by_class;
using ui::by_tag;

// The popover is mounted once, closed, over the world the base class has set up, and the tests
// open it by writing the overlay signal it draws from. is_open() reads that signal while card(),
// slider() and mute() read the page, so a test can check the state and the drawing apart.
class VolumePopoverTest : public VoiceScreenTest {
 protected:
  VolumePopoverTest() { mount(ui::component(components::voice::VolumePopover, s)); }
  // Settles before returning, so queries right after it see the drawn card. Changes a test makes
  // to the state just before are drawn by the same settle.
  void open(const std::string& user_id, double x = 300, double y = 120) {
    s->overlays.volume_popover.set(state::AnchoredPopover{user_id, x, y});
    settle();
  }
  [[nodiscard]] bool is_open() const { return s->overlays.volume_popover.peek().has_value(); }
  [[nodiscard]] ui::NodeId card() const { return dom_.get(by_class("volume-popover")); }
  [[nodiscard]] ui::NodeId slider() const { return dom_.get(by_tag("input") && by_attr("type", "range")); }
  [[nodiscard]] ui::NodeId mute() const { return dom_.get(by_attr("role", "switch")); }
  [[nodiscard]] std::string shown_percent() const { return dom_.text(dom_.get(by_class("volume-value"))); }
  // What the voice session hears, read from the mirror of the volumes: a muted member gives 0 here
  // while stored() keeps the level.
  [[nodiscard]] std::optional<float> gain(const std::string& user_id) const {
    return s->voice.user_volumes.mirror()->gain(user_id);
  }
  // Empty until the first change to the member, which tells "never touched" from an entry that
  // happens to hold volume 1.0 unmuted.
  [[nodiscard]] std::optional<models::UserAudioPref> stored(const std::string& user_id) const {
    const auto& all = s->voice.user_volumes.peek();
    auto found = all.find(user_id);
    return found == all.end() ? std::nullopt : std::optional(found->second);
  }
};

TEST_F(VolumePopoverTest, ClosedItDrawsNothingOpenItStandsAtThePointerAndItsBackdropClosesIt) {
  EXPECT_FALSE(shows("context-backdrop"));
  EXPECT_FALSE(shows("volume-popover"));

  open("u1", 1270, 790.5);  // near the corner: not moved to fit the window
  // The pointer's coordinates go into the style unchanged, the whole one without a decimal point
  // and the half pixel kept.
  EXPECT_EQ(dom_.attr(card(), "style"), "left: 1270px; top: 790.5px;");
  EXPECT_EQ(cls_of(card()), "user-popover volume-popover");
  EXPECT_EQ(dom_.text(dom_.get(by_class("user-popover-name"))), "Kai");
  // The suppressions are a count, not a flag. The card adds one while open, and the check for 0 at
  // the end of the test, after four openings closed in four ways, would catch a way of closing
  // that fails to give its one back.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u) << "the native video windows hide under it";

  dom_.click(dom_.get(by_class("context-backdrop")));
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(shows("volume-popover"));

  open("u1");
  dom_.fire(dom_.get(by_class("context-backdrop")), ui::EventKind::contextmenu);
  EXPECT_FALSE(is_open());
  open("u1");
  dom_.key_down(dom_.get(by_class("context-backdrop")), "Escape");
  EXPECT_FALSE(is_open());
  // A clicked slider holds the focus, not the backdrop: Escape there closes too.
  open("u1");
  // The key goes to the input inside the card, not to the backdrop as above, so the card has to
  // handle Escape itself.
  dom_.key_down(dom_.get(by_tag("input"), card()), "Escape");
  EXPECT_FALSE(is_open());
  EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
}

TEST_F(VolumePopoverTest, TheSliderStoresTheVolumeAndTheVoiceSessionGainAtOnce) {
  open("u1");
  // No stored entry: 100 %, unmuted.
  EXPECT_EQ(dom_.value(slider()), "100");
  // The fill is the share of the slider's whole range, not the volume: 100 of 200 is 50 %.
  EXPECT_EQ(dom_.attr(slider(), "style"), "--fill: 50%");
  EXPECT_EQ(shown_percent(), "100%");
  EXPECT_FALSE(dom_.checked(mute()));
  EXPECT_EQ(dom_.attr(slider(), "min"), "0");
  EXPECT_EQ(dom_.attr(slider(), "max"), "200");
  EXPECT_EQ(dom_.attr(slider(), "step"), "5");

  // One typed value and its results. `volume` is the shown value divided by 100, and `value`
  // serves twice: as the slider's value and, with a percent sign added, as the label.
  struct Case {
    const char* input;
    float volume;  // stored and heard
    const char* value;
    const char* fill;
  };
  // The order matters. "55" stands between "200" and "260", so the limit shows as a change from 55
  // to 200 and not as a value left over. The last row also has to leave 200 % behind, because the
  // loop over bad text below expects 2.0 to be still stored.
  const std::vector<Case> cases = {
      // 105 / 200 * 100 in 32-bit float, in its shortest form.
      {"105", 1.05f, "105", "--fill: 52.499996%"}, {"0", 0.0f, "0", "--fill: 0%"},
      {"200", 2.0f, "200", "--fill: 100%"},        {"55", 0.55f, "55", "--fill: 27.5%"},
      {"260", 2.0f, "200", "--fill: 100%"},  // beyond the slider: held at 200 %
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    dom_.input(slider(), c.input);
    // An ASSERT because the next lines dereference the entry. The first input creates it, as
    // nothing was stored on opening.
    ASSERT_TRUE(stored("u1"));
    EXPECT_FLOAT_EQ(stored("u1")->volume, c.volume);
    EXPECT_FALSE(stored("u1")->muted) << "a volume of 0 is no mute";
    // Compared exactly, unlike the stored volume: the gain has to be the very float of the table,
    // so 1.05f for "105".
    EXPECT_EQ(gain("u1"), c.volume);
    EXPECT_EQ(dom_.value(slider()), c.value);
    EXPECT_EQ(dom_.attr(slider(), "style"), c.fill);
    EXPECT_EQ(shown_percent(), std::string(c.value) + "%");
    EXPECT_FALSE(dom_.checked(mute()));
    EXPECT_TRUE(is_open()) << "moving the slider leaves the card open";
  }

  // Text that is no number changes nothing.
  for (const char* bad : {"", "abc", "1e", "nan", "inf"}) {
    // Common number parsers accept "nan" and "inf", and stop after the 1 in "1e", which would
    // store a volume of 0.01. The whole text has to be a finite number before anything is written.
    SCOPED_TRACE(bad);
    dom_.input(slider(), bad);
    EXPECT_FLOAT_EQ(stored("u1")->volume, 2.0f);
    EXPECT_EQ(dom_.value(slider()), "200");
  }
  EXPECT_EQ(stored("u2"), std::nullopt) << "only the member of the card";
}

TEST_F(VolumePopoverTest, MutingSilencesTheMemberAndUnmutingRestoresTheVolume) {
  open("u1");
  dom_.toggle(mute());  // the first change creates the entry at volume 1.0
  ASSERT_TRUE(stored("u1"));
  EXPECT_TRUE(stored("u1")->muted);
  EXPECT_FLOAT_EQ(stored("u1")->volume, 1.0f);
  EXPECT_EQ(gain("u1"), 0.0f);
  // Back to unmuted, since the slider is disabled while the member is muted and the next step
  // moves it.
  dom_.toggle(mute());

  dom_.input(slider(), "150");
  dom_.toggle(mute());
  EXPECT_TRUE(stored("u1")->muted);
  EXPECT_EQ(gain("u1"), 0.0f);
  EXPECT_TRUE(dom_.attr(slider(), "disabled").has_value());
  EXPECT_EQ(shown_percent(), "150%") << "the muted member keeps the level";
  EXPECT_TRUE(dom_.checked(mute()));
  EXPECT_TRUE(is_open());

  dom_.toggle(mute());
  EXPECT_FALSE(stored("u1")->muted);
  // 150 / 100, the level from before the mute and not the default of 1.0.
  EXPECT_EQ(gain("u1"), 1.5f);
  EXPECT_FALSE(dom_.attr(slider(), "disabled").has_value());

  // A level set while muted is stored and heard once unmuted, not before.
  engine_control::set_user_muted(s, "u1", true);
  // Set through the engine call because the slider is disabled by now. The mute wins over the new
  // level, so the gain stays 0 while 0.8 is stored.
  engine_control::set_user_volume(s, "u1", 0.8f);
  EXPECT_EQ(gain("u1"), 0.0f);
  // These changes did not come through a page event, so the label follows only once the page has
  // run.
  settle();
  EXPECT_EQ(shown_percent(), "80%");
}

// One member with the streams running and what the card then has to show. The rows are
// independent: the loop sets both stream maps and the user's channel anew for each.
struct ButtonCase {
  const char* name;
  std::string member;
  std::map<std::string, std::string> video;    // user id -> producer
  std::map<std::string, std::string> parties;  // user id -> producer
  bool in_voice = true;                        // the user is in Lounge
  bool can_watch = false;
  bool can_tune_in = false;
  std::optional<std::string> badge;  // "LIVE", "LISTEN", none: no panel
  std::optional<std::string> hint;
  std::string heading = "";  // the card's name line
};

TEST_F(VolumePopoverTest, ButtonsAndPanelFollowTheMembersStreamsAndChannel) {
  // "v9" is a voice channel by the member's record but has no entry in the channel list, so the
  // hint has no name to show and falls back to "Join the channel to watch".
  s->members.online_users.write()->push_back(voice_member("u4", "Ola", "v9"));  // a channel not listed
  // The buttons need the user and the member in the same voice channel; the panel needs only a
  // stream and a member in some voice channel. A screen goes before a party: with both, the badge
  // is "LIVE" and the hint says "watch". The hints carry the invisible marks U+2068 and U+2069
  // around the channel name, which keep a right-to-left name from reordering the sentence, and the
  // comparison fails without them.
  const std::vector<ButtonCase> cases = {
      {"same channel, screen and party",
       "u1",
       {{"u1", "p1"}},
       {{"u1", "l1"}},
       true,
       true,
       true,
       "LIVE",
       std::nullopt,
       "Kai"},
      {"same channel, party only",
       "u1",
       {},
       {{"u1", "l1"}},
       true,
       false,
       true,
       "LISTEN",
       std::nullopt,
       "Kai"},
      {"same channel, no stream", "u1", {}, {}, true, false, false, std::nullopt, std::nullopt, "Kai"},
      {"other channel",
       "u2",
       {{"u2", "p2"}},
       {{"u2", "l2"}},
       true,
       false,
       false,
       "LIVE",
       "Join \u2068Gaming\u2069 to watch",
       "Mira"},
      {"other channel, party",
       "u2",
       {},
       {{"u2", "l2"}},
       true,
       false,
       false,
       "LISTEN",
       "Join \u2068Gaming\u2069 to listen",
       "Mira"},
      {"user not in voice",
       "u1",
       {{"u1", "p1"}},
       {},
       false,
       false,
       false,
       "LIVE",
       "Join \u2068Lounge\u2069 to watch",
       "Kai"},
      {"channel not in the list",
       "u4",
       {{"u4", "p4"}},
       {},
       true,
       false,
       false,
       "LIVE",
       "Join the channel to watch",
       "Ola"},
      {"member in no channel",
       "u3",
       {{"u3", "p3"}},
       {{"u3", "l3"}},
       true,
       false,
       false,
       std::nullopt,
       std::nullopt,
       "Noor"},
      {"not a member",
       "zz",
       {{"zz", "p9"}},
       {},
       true,
       false,
       false,
       std::nullopt,
       std::nullopt,
       "Unknown user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole map, so no stream of the row before is left over.
    s->streams.video_producers.set(c.video);
    s->streams.listen_hosts.set(c.parties);
    s->voice.voice_channel.set(c.in_voice ? std::optional<std::string>("v1") : std::nullopt);
    open(c.member);
    EXPECT_EQ(dom_.text(dom_.get(by_class("user-popover-name"))), c.heading);
    EXPECT_EQ(has_item("Watch Stream"), c.can_watch);
    EXPECT_EQ(has_item("Tune In"), c.can_tune_in);
    // Volume and mute are there in each row, even for a member in no channel and for an id that is
    // not in the member list.
    EXPECT_TRUE(shows("volume-row"));
    EXPECT_TRUE(has_item("Mute locally"));
    EXPECT_EQ(cls_of(card()),
              c.badge ? "user-popover volume-popover has-stream" : "user-popover volume-popover");
    EXPECT_EQ(shows("stream-panel"), c.badge.has_value());
    if (c.badge) EXPECT_EQ(dom_.text(dom_.get(by_class("live-badge"))), *c.badge);
    // Looked up with find, as a card without a hint is a valid result. Turned into an optional,
    // the missing hint and the text are checked by one comparison.
    const auto hint = dom_.find(by_class("stream-panel-hint"));
    EXPECT_EQ(hint ? std::optional(dom_.text(*hint)) : std::nullopt, c.hint);
    s->overlays.volume_popover.set(std::nullopt);
  }
}

TEST_F(VolumePopoverTest, DisconnectNeedsMoveMembersAndAMemberInVoice) {
  struct Case {
    std::vector<std::string> permissions;
    std::string member;
    bool shown;
  };
  // The permission has to match exactly: "Move_Members" and "move_members " with its trailing
  // space give no button. The member's channel may be another than the user's, as for "u2", but
  // there has to be one.
  const std::vector<Case> cases = {
      {{"send_messages", "move_members"}, "u1", true},
      {{"move_members"}, "u2", true},
      {{"move_members"}, "u3", false},  // in no voice channel
      {{"move_members"}, "zz", false},  // not in the member list
      {{"Move_Members", "move_members "}, "u1", false},
      {{}, "u1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member + (c.permissions.empty() ? "" : " " + c.permissions[0]));
    s->members.my_permissions.set(c.permissions);
    open(c.member);
    EXPECT_EQ(has_item("Disconnect from Voice"), c.shown);
    // item() returns the parent of the text's span, so this is the class of the menu entry itself.
    if (c.shown) EXPECT_EQ(cls_of(item("Disconnect from Voice")), "context-item danger");
    s->overlays.volume_popover.set(std::nullopt);
  }
}

TEST_F(VolumePopoverTest, DisconnectQueuesKickVoiceOnTheOpenServersSocketAndCloses) {
  s->members.my_permissions.set({"move_members"});
  open("u1");
  dom_.click(item("Disconnect from Voice"));  // no socket: dropped, the card closes all the same
  EXPECT_FALSE(is_open());

  // The test keeps the receiving end and reads there what is queued for the socket.
  auto [tx, rx] = rt::unbounded<std::string>();
  s->server.ws_tx.set(tx);
  s->server.conn_statuses.write()->insert_or_assign(server_.address(), state::ConnStatus::Connected);
  // Another member than in the first click, so the one frame below also shows that the kick of
  // "u1" was dropped and not held back until a socket came.
  open("u2");
  dom_.click(item("Disconnect from Voice"));
  EXPECT_FALSE(is_open());
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent);
  // Compared as text, which fixes the order of the keys too.
  EXPECT_EQ(*sent, R"({"action":"kick_voice","user_id":"u2"})");
  EXPECT_FALSE(rx.try_recv()) << "one frame, no confirmation step";
}

TEST_F(VolumePopoverTest, WatchOpensTheViewerAndStopWatchingClosesIt) {
  std::vector<engine_control::viewer::ViewerInputs> started;
  // The replacement only records its inputs, so no viewer really runs. It holds `started` by
  // reference, which therefore has to outlive the clicks.
  engines().starters.viewer = [&](engine_control::viewer::ViewerInputs in) {
    started.push_back(std::move(in));
  };
  s->streams.video_producers.set({{"u1", "p1"}});
  open("u1");
  dom_.click(item("Watch Stream"));
  EXPECT_FALSE(is_open());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].producer_id, "p1");
  EXPECT_EQ(started[0].channel_id, "v1");
  // The recording starter does not touch the state, so this entry was made by the code around it.
  // It is also what turns "Watch Stream" into "Stop Watching" when the card opens again.
  EXPECT_TRUE(s->streams.viewers.peek().contains("p1"));

  open("u1");
  EXPECT_FALSE(has_item("Watch Stream"));
  dom_.click(item("Stop Watching"));
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(s->streams.viewers.peek().contains("p1"));
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(VolumePopoverTest, TuneInEndsAnotherListenAlongAndStartsThisMembersParty) {
  s->streams.listen_hosts.set({{"u1", "l1"}, {"u2", "l2"}});
  // Puts a running listen-along with "u2" into the state; the returned receiver gets a message
  // when that session is told to stop.
  auto stop_rx = testing::seed_listen(s, "u2", "l2", "session-u2");
  open("u1");
  EXPECT_FALSE(has_item("Stop Listening")) << "another host's party";
  // Set up before the click, so that it covers the new session from its start.
  LogCapture log;
  dom_.click(item("Tune In"));
  EXPECT_FALSE(is_open());
  EXPECT_TRUE(stop_rx.try_recv()) << "the other listen-along was stopped";
  ASSERT_TRUE(s->streams.listen_session.peek());
  EXPECT_EQ(s->streams.listen_session.peek()->host_id, "u1") << "a new one started";
  // Stopped before the server answered: it ends without an error.
  engine_control::stop_listening(s);
  // Waits for the session's task to end; read earlier, the log could still miss a line that the
  // task was about to write.
  engines().sessions.listening.join_all();
  EXPECT_EQ(log.text().find("listen session:"), std::string::npos) << log.text();
}

TEST_F(VolumePopoverTest, StopListeningEndsTheListenAlongWithThisHost) {
  s->streams.listen_hosts.set({{"u1", "l1"}});
  // The same host as the card's member this time, which is what makes the card offer "Stop
  // Listening" in place of "Tune In".
  auto stop_rx = testing::seed_listen(s, "u1", "l1", "session-u1");
  open("u1");
  EXPECT_FALSE(has_item("Tune In"));
  dom_.click(item("Stop Listening"));
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(s->streams.listen_session.peek());
  // Clearing the state is not enough: the running session has to be told to stop as well.
  EXPECT_TRUE(stop_rx.try_recv());
}

TEST_F(VolumePopoverTest, ItFollowsLiveState) {
  open("u1");
  EXPECT_FALSE(shows("stream-panel"));
  s->streams.video_producers.set({{"u1", "p1"}});
  settle();
  EXPECT_TRUE(has_item("Watch Stream"));
  EXPECT_TRUE(shows("stream-panel"));
  for (auto& m : *s->members.online_users.write())
    if (m.id == "u1") m.voice_channel_id.reset();  // left voice
  settle();
  // "p1" is still listed as a producer; the missing channel alone takes the button and the panel
  // away.
  EXPECT_FALSE(has_item("Watch Stream"));
  EXPECT_FALSE(shows("stream-panel"));
}

// The open server's real connection: the frame reaches the server's "/ws".
TEST_F(VolumePopoverTest, KickVoiceReachesTheOpenServersEventSocket) {
  ServerData data;
  data.channels = {server_channel("v1", "voice")};
  data.users = {server_user("me", true, "v1"), server_user("u1", true, "v1")};
  data.permissions = {"move_members"};
  // The routes and the socket have to stand before sync_connections(), which starts the connection
  // that uses them.
  data.serve(server_, "me");
  server_.route("GET", "/api/v1/streams", Reply::json("[]"));
  server_.websocket("/ws");
  session::sync_connections(s);
  // Waits for all three: without the sender the click would be dropped, and without the permission
  // there would be no button to click.
  ASSERT_TRUE(until([&] {
    return s->server.server_data_loaded.peek() && s->server.ws_tx.peek() &&
           s->members.my_permissions.peek() == std::vector<std::string>{"move_members"};
  }));

  open("u1");
  // The name from the server's data and not "Kai", so the fixture's member list has been replaced
  // by the loaded one.
  EXPECT_EQ(dom_.text(dom_.get(by_class("user-popover-name"))), "name-u1");
  dom_.click(item("Disconnect from Voice"));
  EXPECT_FALSE(is_open());
  // The first frame on "/ws" that mentions the kick, searched for because the connection may send
  // other frames too. Both returns have to be the same optional type for the lambda to compile.
  const auto kick = [&] {
    for (const auto& c : server_.connections())
      for (const auto& f : c.frames)
        if (c.path == "/ws" && f.data.find("kick_voice") != std::string::npos) return std::optional(f.data);
    return std::optional<std::string>();
  };
  // The click only queues the frame, so its arrival at the server has to be waited for.
  ASSERT_TRUE(until([&] { return kick().has_value(); }));
  EXPECT_EQ(kick(), R"({"action":"kick_voice","user_id":"u1"})");
}

}  // namespace
}  // namespace kestrune::testing
