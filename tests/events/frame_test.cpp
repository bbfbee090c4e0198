// The frame: the activity record of every server, the events handled for
// every server, the open/background split, and the routing of raw frames.

#include "engine_control/audio.hpp"
#include "events_fixture.hpp"

#include "engine_control/engines.hpp"

namespace kestrune::testing {
namespace {

using state::server_activity::ServerActivity;

// Tests the per-server activity records and the events that count for a server whether or not it
// is the open one. The tests on the records start from give_activity or, on purpose, from no
// record at all.
class FrameTest : public EventsTest {
 protected:
  // Overwrites the record of this server, so each case starts from the same data: u1 and u2 in v1,
  // u3 in v2. User u3 has no status and no member entry, which makes it the offline user of the
  // presence case.
  void give_activity(const std::string& address) {
    ServerActivity a;
    a.voice_channels["v1"] = {"Lounge", 1};
    a.voice_channels["v2"] = {"Games", 2};
    a.in_voice = {{"u1", "v1"}, {"u2", "v1"}, {"u3", "v2"}};
    a.statuses = {{"u1", "online"}, {"u2", "away"}};
    a.members = {{"u1", {"ann", false}}, {"u2", {"bob", true}}};
    (*s->server.server_activity.write())[address] = a;
  }
  // Gives a reference into the live state and throws when the server has no record. Copy the
  // result if it has to outlast a push.
  [[nodiscard]] const ServerActivity& activity(const std::string& address) const {
    return s->server.server_activity.peek().at(address);
  }
};

// The function applies the expected change to a copy of the starting record. An empty function
// therefore says that the event must leave the record as it was.
struct UpkeepCase {
  const char* name;
  std::string tag;
  Json payload;
  std::function<void(ServerActivity&)> expected;  // applied to the starting record
};

TEST_F(FrameTest, ActivityRecordFollowsEventsOfOpenAndBackgroundServers) {
  const std::vector<UpkeepCase> cases = {
      {"peer_left",
       "peer_left",
       {{"peer_id", "u1"}, {"channel_id", "v1"}},
       [](auto& a) { a.in_voice.erase("u1"); }},
      {"peer_left replaced",
       "peer_left",
       {{"peer_id", "u1"}, {"channel_id", "v1"}, {"replaced", true}},
       [](auto&) {}},
      {"user_online known",
       "user_online",
       {{"user_id", "u2"}, {"username", "bobby"}, {"role", "member"}},
       [](auto& a) {
         a.statuses["u2"] = "online";
         // Only the name is replaced. The flag beside it was true for u2 and has to stay true,
         // although the event says nothing about it.
         a.members["u2"].first = "bobby";
       }},
      {"user_online new",
       "user_online",
       {{"user_id", "u9"}, {"username", "zed"}, {"role", "member"}},
       [](auto& a) {
         a.statuses["u9"] = "online";
         // A member first heard of through this event starts with the flag false.
         a.members["u9"] = {"zed", false};
       }},
      {"user_offline",
       "user_offline",
       {{"user_id", "u1"}},
       [](auto& a) {
         // Going offline drops the status and the place in voice but keeps the member entry, so
         // the name stays known. With keep_voice, in the next case, only the status goes.
         a.statuses.erase("u1");
         a.in_voice.erase("u1");
       }},
      {"user_offline keep voice",
       "user_offline",
       {{"user_id", "u1"}, {"keep_voice", true}},
       [](auto& a) { a.statuses.erase("u1"); }},
      {"joined voice",
       "user_joined_voice",
       {{"user_id", "u1"}, {"channel_id", "v2"}},
       [](auto& a) { a.in_voice["u1"] = "v2"; }},
      {"left other channel", "user_left_voice", {{"user_id", "u1"}, {"channel_id", "v2"}}, [](auto&) {}},
      {"left without channel",
       "user_left_voice",
       {{"user_id", "u1"}},
       [](auto& a) { a.in_voice.erase("u1"); }},
      {"presence known",
       "user_presence_updated",
       {{"user_id", "u2"}, {"status", "busy"}},
       [](auto& a) { a.statuses["u2"] = "busy"; }},
      {"presence offline user",
       "user_presence_updated",
       {{"user_id", "u3"}, {"status", "busy"}},
       [](auto&) {}},
      {"voice turns text",
       "channel_updated",
       {{"id", "v1"}, {"name", "Lounge"}, {"kind", "text"}, {"position", 1}, {"created_at", ""}},
       [](auto& a) {
         // A channel that is no longer a voice channel cannot hold anyone, so u1 and u2, who were
         // both in v1, leave with it.
         a.voice_channels.erase("v1");
         a.in_voice.erase("u1");
         a.in_voice.erase("u2");
       }},
      {"voice renamed",
       "channel_updated",
       {{"id", "v2"}, {"name", "Play"}, {"kind", "voice"}, {"position", 5}, {"created_at", ""}},
       [](auto& a) {
         // The name and the position change in place, and u3 stays in v2.
         a.voice_channels["v2"] = {"Play", 5};
       }},
      {"channel deleted",
       "channel_deleted",
       {{"id", "v2"}},
       [](auto& a) {
         a.voice_channels.erase("v2");
         a.in_voice.erase("u3");
       }},
      {"avatar", "user_avatar_updated", {{"user_id", "u1"}}, [](auto& a) { a.members["u1"].second = true; }},
      {"avatar of unknown", "user_avatar_updated", {{"user_id", "u9"}}, [](auto&) {}},
      {"renamed",
       "username_updated",
       {{"user_id", "u1"}, {"username", "anna"}},
       [](auto& a) { a.members["u1"].first = "anna"; }},
      {"banned",
       "user_banned",
       {{"user_id", "u2"}},
       [](auto& a) {
         // A ban, like the deletion below, ends voice and status while the member entry stays.
         a.in_voice.erase("u2");
         a.statuses.erase("u2");
       }},
      {"deleted",
       "user_deleted",
       {{"user_id", "u2"}},
       [](auto& a) {
         a.in_voice.erase("u2");
         a.statuses.erase("u2");
       }},
  };
  for (const auto& c : cases) {
    // Each case runs for the open server and for the background one, and both must keep their
    // records by the same rules.
    for (const std::string address : {"a", "b"}) {
      SCOPED_TRACE(std::string(c.name) + " on " + address);
      give_activity(address);
      // Has to be a copy taken before the push, since activity returns a reference to the very
      // record that the event changes.
      ServerActivity expected = activity(address);
      c.expected(expected);
      push(c.tag, c.payload, address);
      // Compares the whole record, so a side effect on another user or channel fails the case as
      // well.
      EXPECT_EQ(activity(address), expected);
    }
  }
}

TEST_F(FrameTest, ServerWithoutActivityRecordNotifiesNobody) {
  int runs = 0;
  // The effect reads with get, which subscribes it to the records, so it runs again whenever they
  // are notified of a change. The peek calls elsewhere in these tests do not subscribe.
  ui::Effect watch([&] {
    (void)s->server.server_activity.get();
    ++runs;
  });
  // Lets the first run of the effect finish, so that the count taken next is a steady starting
  // point.
  settle();
  const int before = runs;
  // Neither event may create a record for "b" or write to the map: even a write that changes
  // nothing would wake the effect and raise the count.
  push("user_online", {{"user_id", "u1"}, {"username", "ann"}, {"role", "member"}}, "b");
  push("channel_deleted", {{"id", "v1"}}, "b");
  EXPECT_EQ(runs, before);
  EXPECT_TRUE(s->server.server_activity.peek().empty());
}

TEST_F(FrameTest, EventsOfOtherServersNeverReachTheOpenView) {
  push("user_online", {{"user_id", "u1"}, {"username", "ann"}, {"role", "member"}}, "b");
  push("channel_created",
       {{"id", "c1"}, {"name", "x"}, {"kind", "text"}, {"position", 0}, {"created_at", ""}}, "b");
  EXPECT_TRUE(s->members.online_users.peek().empty());
  EXPECT_TRUE(s->chat.channels.peek().empty());

  // With no server open, "a" is a background server too, and its new channel must not show up
  // either.
  s->server.active_server.set(std::nullopt);
  push("channel_created",
       {{"id", "c1"}, {"name", "x"}, {"kind", "text"}, {"position", 0}, {"created_at", ""}}, "a");
  EXPECT_TRUE(s->chat.channels.peek().empty());
}

// The marks of the open server lie in the chat state and those of the others in server_unread, so
// the same event has to end up in a different place depending on its sender.
TEST_F(FrameTest, ChannelReadAppliesToEveryServer) {
  s->chat.unread_channels.set({"c1", "c2"});
  s->chat.channel_mentions.set({{"c1", 3}});
  push("channel_read", {{"channel_id", "c1"}}, "a");
  EXPECT_EQ(s->chat.unread_channels.peek(), (std::set<std::string>{"c2"}));
  // The entry of c1 is removed together with its count of 3, not set to zero.
  EXPECT_TRUE(s->chat.channel_mentions.peek().empty());

  s->server.server_unread.set({{"b", state::ServerUnread{{"x1", "x2"}, 4}}});
  push("channel_read", {{"channel_id", "x1"}}, "b");
  // The number belongs to the whole server and not to a channel, so reading x1 cannot tell how
  // much of the 4 to take off and leaves it alone. Once x2, the last unread channel, is read, it
  // falls to 0.
  EXPECT_EQ(s->server.server_unread.peek().at("b"), (state::ServerUnread{{"x2"}, 4}));
  push("channel_read", {{"channel_id", "x2"}}, "b");
  EXPECT_EQ(s->server.server_unread.peek().at("b"), (state::ServerUnread{{}, 0}));
  push("channel_read", {{"channel_id", "x2"}}, "c");  // no entry: nothing made up
  EXPECT_FALSE(s->server.server_unread.peek().contains("c"));
}

TEST_F(FrameTest, VoiceElsewhereLeavesTheCallOnAnyServer) {
  // The call is on "b" while "a" is the open server, so the event must be honoured from the
  // background.
  join_voice_here("b", "v1");
  push("voice_elsewhere", {{"channel_id", "v2"}}, "b");  // not the user's channel
  EXPECT_EQ(s->voice.voice_channel.peek(), "v1");
  // The refused flag picks the notice about not rejoining. The same event without it, further
  // down, reports a call that moved away.
  push("voice_elsewhere", {{"channel_id", "v1"}, {"refused", true}}, "b");
  // Channel and server are cleared together, as the two name one call.
  EXPECT_FALSE(s->voice.voice_channel.peek());
  EXPECT_FALSE(s->voice.voice_server.peek());
  EXPECT_EQ(s->desktop.notice.peek(), "Didn't rejoin voice: you're in it on another device.");
  EXPECT_NE(logged().find("voice: call in v1 is on another device, leaving it here"), std::string::npos);

  join_voice_here("a", "v1");
  push("voice_elsewhere", {{"channel_id", "v1"}}, "a");
  EXPECT_EQ(s->desktop.notice.peek(), "Your call moved to another device.");
}

TEST_F(FrameTest, VoiceMovedToTheSameChannelOrOnAnotherServerDoesNothing) {
  join_voice_here("b", "v1");
  // The user is in v1 already, so there is nowhere to move.
  push("voice_moved", {{"channel_id", "v1"}, {"channel_name", "Lounge"}}, "b");
  // The call is on "b", so a move announced by "a" does not concern it, even though the channel
  // differs.
  push("voice_moved", {{"channel_id", "v2"}, {"channel_name", "Games"}}, "a");
  EXPECT_EQ(s->voice.voice_channel.peek(), "v1");
  EXPECT_EQ(s->voice.voice_server.peek(), "b");
}

// ---- routing of raw frames ----

class RouteTest : public EventsTest {
 protected:
  // Registers a media session whose incoming frames the test can read. The state gets the sending
  // end and the caller keeps the receiver, which must be held for as long as the session is to
  // receive.
  rt::Receiver<nlohmann::json> register_session(const std::string& id) {
    auto [tx, rx] = rt::unbounded<nlohmann::json>();
    engine_control::register_media_session(s, id, std::move(tx));
    // The explicit move is needed because rx is a structured binding, which a plain return does
    // not move from.
    return std::move(rx);
  }
  // Empties the queue while counting, so a second call counts only what has come since the first.
  static int count(rt::Receiver<nlohmann::json>& rx) {
    int n = 0;
    while (rx.try_recv()) ++n;
    return n;
  }
};

TEST_F(RouteTest, ProducerEventsReachEveryMediaSessionAndTheState) {
  auto voice = register_session("s-voice");
  auto viewer = register_session("s-view");
  const std::string closed =
      frame("producer_closed", {{"producer_id", "p1"}, {"peer_id", "u1"}, {"channel_id", "v1"}});
  // Gives the event something to remove, so its effect on the state can be seen next to the
  // copies.
  s->streams.live_streams.set({{"p1", models::StreamInfo{}}});
  push(closed);
  // Takes the copy off the queue of voice, so the later count of 0 speaks for the user_online
  // frame alone.
  auto copy = voice.try_recv();
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, nlohmann::json::parse(closed));
  EXPECT_EQ(count(viewer), 1);
  EXPECT_TRUE(s->streams.live_streams.peek().empty());

  push("user_online", {{"user_id", "u1"}, {"username", "ann"}, {"role", "member"}}, "a");
  EXPECT_EQ(count(voice), 0);
  EXPECT_EQ(s->members.online_users.peek().size(), 1u);
}

// One frame and whether each media session must get a copy of it.
struct CopyCase {
  std::string tag;
  Json payload;
  bool copied;
};

TEST_F(RouteTest, OnlyProducerAndPeerEventsAreCopiedToMediaSessions) {
  const std::vector<CopyCase> cases = {
      {"new_producer",
       {{"producer_id", "p1"}, {"peer_id", "u1"}, {"channel_id", "v1"}, {"kind", "video"}},
       true},
      {"producer_closed", {{"producer_id", "p1"}, {"peer_id", "u1"}, {"channel_id", "v1"}}, true},
      {"peer_left", {{"peer_id", "u1"}, {"channel_id", "v1"}}, true},
      // Voice and stream events that media sessions leave to the state.
      {"stream_updated", {{"producer_id", "p1"}, {"title", "t"}}, false},
      {"now_playing_updated", {{"producer_id", "p1"}}, false},
      {"stream_viewers", {{"producer_id", "p1"}, {"viewer_ids", {"u2"}}}, false},
      {"user_joined_voice", {{"user_id", "u1"}, {"channel_id", "v1"}}, false},
      {"user_left_voice", {{"user_id", "u1"}, {"channel_id", "v1"}}, false},
      {"voice_state_updated", {{"user_id", "u1"}, {"muted", true}, {"deafened", false}}, false},
      {"voice_link_updated", {{"user_id", "u1"}, {"channel_id", "v1"}, {"lost", true}}, false},
      {"user_online", {{"user_id", "u1"}, {"username", "ann"}, {"role", "member"}}, false},
      {"channel_read", {{"channel_id", "c1"}}, false},
      // The tag alone is not the event: a payload that does not read is no push event.
      {"new_producer", {{"producer_id", "p1"}, {"peer_id", "u1"}}, false},
  };
  auto voice = register_session("s-voice");
  auto viewer = register_session("s-view");
  register_session("s-ended");  // its receiver is gone: the others still get their copies
  for (const auto& c : cases) {
    // Copies do not depend on the sender being the open server: a producer event from "b" reaches
    // both sessions too.
    for (const std::string address : {"a", "b"}) {
      SCOPED_TRACE(c.tag + " " + c.payload.dump() + " from " + address);
      const std::string text = frame(c.tag, c.payload);
      push(text, address);
      for (auto* inbox : {&voice, &viewer}) {
        auto copy = inbox->try_recv();
        EXPECT_EQ(copy.has_value(), c.copied);
        if (copy) {
          // Compared as parsed values, so the session has to receive the whole frame with its tag
          // and not just the payload.
          EXPECT_EQ(*copy, nlohmann::json::parse(text));
        }
        EXPECT_FALSE(inbox->try_recv()) << "one copy per frame";
      }
    }
  }
}

// A frame with an action is an answer to one session and is delivered by its session_id, unlike
// the producer events, which go to all of them.
TEST_F(RouteTest, RepliesGoToTheirSessionOnly) {
  auto voice = register_session("s-voice");
  auto viewer = register_session("s-view");
  push(R"({"action":"produced","id":"x","session_id":"s-view"})");
  EXPECT_EQ(count(viewer), 1);
  EXPECT_EQ(count(voice), 0);

  push(R"({"action":"produced","id":"x","session_id":"gone"})");
  push(R"({"action":"produced","id":"x","session_id":"gone"})");
  const std::string text = logged();
  const std::string warning = "ws: voice message for unknown/ended session gone";
  // The first and the last place of the warning differ only if it was logged at least twice. Had
  // it never been logged, both searches would give the same result and the check would fail.
  EXPECT_NE(text.find(warning), text.rfind(warning));  // once per reply

  push(R"({"action":"produced","id":"x"})");
  EXPECT_NE(logged().find("ws: voice message missing session_id"), std::string::npos);
}

TEST_F(RouteTest, OtherTextIsDroppedSilently) {
  const std::string before = logged();
  // Covers text that is no JSON, an object without a known marker, an unknown event tag, and JSON
  // that is not an object. The fixture logs from debug level up, so even a debug line would break
  // the silence.
  for (const char* text : {"not json", R"({"hello":1})", R"({"event":"no_such_event"})", "[]"}) push(text);
  EXPECT_EQ(logged(), before);
}

TEST_F(RouteTest, FileTransferFramesGoToTheRunningTransferOnly) {
  // The receiving ends stay in local variables to keep the channels open for the length of the
  // test.
  auto [tx, rx] = rt::unbounded<nlohmann::json>();
  auto [cancel_tx, cancel_rx] = rt::oneshot<>();
  auto [limit_tx, limit_rx] = rt::watch<std::uint64_t>(0);
  // Entering the handle by hand is what makes t1 a running transfer here, without any real file
  // being sent.
  engines().transfers.sessions().by_id.emplace(
      "t1", transfer::SessionHandle{std::move(cancel_tx), std::move(tx), std::move(limit_tx)});
  const std::string answer = R"({"event":"file_answer","transfer_id":"t1","accept":true})";
  push(answer);
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, nlohmann::json::parse(answer));

  // A marker keeps the frame away from the push events even when it is unusable.
  auto viewer = register_session("s-view");
  // The id is a number and so names no transfer, and the nested member holds the tag of a producer
  // event. The frame must neither reach t1 nor be copied to the media session.
  push(R"({"event":"file_offer","transfer_id":7,"x":{"event":"new_producer"}})");
  // An answer for an unknown transfer is dropped and not handed to the one that runs.
  push(R"({"event":"file_answer","transfer_id":"t2"})");
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(count(viewer), 0);
}

// Frames routed on their raw text keep the strict reader's nesting limit, so
// no consumer ever walks a value deep enough to exhaust its stack.
TEST_F(RouteTest, FramesNestedPastTheReadersLimitAreDropped) {
  auto [tx, rx] = rt::unbounded<nlohmann::json>();
  auto [cancel_tx, cancel_rx] = rt::oneshot<>();
  auto [limit_tx, limit_rx] = rt::watch<std::uint64_t>(0);
  engines().transfers.sessions().by_id.emplace(
      "t1", transfer::SessionHandle{std::move(cancel_tx), std::move(tx), std::move(limit_tx)});
  auto viewer = register_session("s-view");
  // Link requests are ignored without an identity, and the check on them below would then fail for
  // the shallow frame too.
  s->account.identity.set(identity::Local{});
  // Builds arrays inside each other: a depth of 3 gives [[[]]].
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };

  for (const std::string& deep : {nested(127), nested(100000)}) {
    // The strings are 254 and 200000 characters long, so the size tells the two cases apart.
    const bool kept = deep.size() < 1000;  // 127 arrays inside the frame's object: the most that reads
    SCOPED_TRACE(deep.size() / 2);
    // The same nested value goes through three routes in turn: a file transfer, a device link
    // request and a reply to a session. Each has to keep the limit by itself.
    push(R"({"event":"file_answer","transfer_id":"t1","x":)" + deep + "}");
    EXPECT_EQ(rx.try_recv().has_value(), kept);
    push(R"({"event":"device_link_request","link_id":"l1","device":"d","ip":"1.2.3.4","x":)" + deep + "}");
    EXPECT_EQ(s->account.link_requests.peek().size(), kept ? 1u : 0u);
    // Both rounds use the link id l1. A request left from the first would make the second round
    // find 1 where it expects 0.
    s->account.link_requests.set({});
    push(R"({"action":"produced","id":"x","session_id":"s-view","x":)" + deep + "}");
    EXPECT_EQ(count(viewer), kept ? 1 : 0);
  }
}

// A transfer with its direction and state, and the status it must have after a file_cancel. The
// extra text is pasted into the frame behind its last member, so it starts with a comma or is
// empty.
struct CancelCase {
  const char* name;
  transfer::Direction direction;
  transfer::State state;
  const char* extra;  // JSON members added to the frame
  transfer::Status expected;
};

TEST_F(RouteTest, FileCancelOfATransferThatIsNotRunning) {
  using transfer::Direction;
  using transfer::State;
  using transfer::Status;
  // An offer is cancelled, with the reason if one came. A waiting transfer is interrupted only
  // when it is incoming, while a waiting outgoing one and a finished one keep their status.
  const std::vector<CancelCase> cases = {
      {"offered with reason", Direction::Receive, State::Offered, R"(,"reason":"busy")",
       Status::cancelled("busy")},
      {"offered without reason", Direction::Receive, State::Offered, "", Status::cancelled()},
      {"waiting incoming", Direction::Receive, State::Waiting, "", Status::of(State::Interrupted)},
      {"waiting outgoing", Direction::Send, State::Waiting, "", Status::of(State::Waiting)},
      {"done", Direction::Receive, State::Done, "", Status::of(State::Done)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transfer::Transfer row;
    row.id = "t1";
    row.direction = c.direction;
    // The row belongs to "a", which is also the server that push sends the frame from by default.
    row.server = "a";
    row.status = Status::of(c.state);
    s->transfers.rows.set({row});
    push(std::string(R"({"event":"file_cancel","transfer_id":"t1")") + c.extra + "}");
    EXPECT_EQ(s->transfers.rows.peek().at(0).status, c.expected);
  }
}

TEST_F(RouteTest, DeviceLinkRequestsNeedAnIdentityAndStayFew) {
  auto request = [](int n, const std::string& ip = "10.0.0.1") {
    return Json{{"event", "device_link_request"},
                {"link_id", "l" + std::to_string(n)},
                {"device", " Phone\x01 "},
                {"ip", ip}}
        .dump();
  };
  // Dropped for good: setting the identity afterwards does not bring l0 back, as the size of 1
  // further down shows.
  push(request(0));
  EXPECT_TRUE(s->account.link_requests.peek().empty());  // no identity on this device

  s->account.identity.set(identity::Local{});
  // The address of 100 characters is cut to 64, and the device name loses its outer spaces and the
  // control character.
  push(request(1, std::string(100, '9')));
  ASSERT_EQ(s->account.link_requests.peek().size(), 1u);
  EXPECT_EQ(s->account.link_requests.peek()[0],
            (identity::LinkRequest{"a", "l1", "Phone", std::string(64, '9'), false}));
  push(request(1));  // the same link again
  // With l1 in the list, l2 to l5 fill it up to five, and l6 is turned away instead of pushing out
  // an older request.
  for (int n = 2; n <= 6; ++n) push(request(n));
  EXPECT_EQ(s->account.link_requests.peek().size(), 5u);

  // Index 1 is l2, as requests stand in the order they came.
  s->account.link_requests.write()->at(1).answered = true;  // l2 is being answered
  push(R"({"event":"device_link_cancel","link_id":"l1"})");
  // A cancel removes l1 but not l2, because a request that is being answered has to stay.
  push(R"({"event":"device_link_cancel","link_id":"l2"})");
  std::vector<std::string> ids;
  for (const auto& r : s->account.link_requests.peek()) ids.push_back(r.link_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"l2", "l3", "l4", "l5"}));
}

}  // namespace
}  // namespace kestrune::testing
