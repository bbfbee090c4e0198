// Read marks and the live-stream reload against the fake chat server.
#include <chrono>
#include <string>
#include <vector>

#include "desktop/notify.hpp"
#include "engine_control/read_marks.hpp"
#include "engine_control/streams.hpp"
#include "state/state_fixture.hpp"
#include "support/fake_server.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// Marks channels as read and reloads live streams against a fake server, with time moved by hand.
// The fixture pins the server's certificate, adds it and a second entry, "elsewhere", to the
// state, and makes c1 the active channel. A mark shows in two places: at once as a job on the
// notification queue, which marks_started() drains, and later as a POST in the server's record,
// which read_marks() counts. A test therefore checks the queue straight after moving the clock,
// but calls finish_tasks() before it looks at the server or at what an answer changed.
class ServerStateTest : public StateTest {
 protected:
  ServerStateTest() {
    tls::reload_registry();
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
    s->server.servers.set(
        {entry(server_.address(), auth("me", "secret-token")), entry("elsewhere", auth("me"))});
    s->server.active_server.set(server_.address());
    s->chat.active_channel.set("c1");
    auto [tx, rx] = rt::unbounded<desktop::notify::Job>();
    engines_.engines().notices.install(std::move(tx));
    jobs_.emplace(std::move(rx));
  }

  // Adds up the results of the comparison, so it counts the POSTs for exactly this channel since
  // the server started. Unlike marks_started() it does not reset.
  std::size_t read_marks(const std::string& channel) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
      n += r.method == "POST" && r.path == "/api/v1/channels/" + channel + "/read";
    return n;
  }
  // Read marks started since the last call: each one closes its channel's
  // notification group first, at once, so this needs no waiting.
  std::vector<std::string> marks_started() {
    // std::get throws on another kind of job, so a stray notification fails the test instead of
    // being passed over.
    std::vector<std::string> groups;
    while (auto job = jobs_->try_recv())
      groups.push_back(std::get<desktop::notify::job::CloseGroup>(*job).group);
    return groups;
  }
  // The server's address is part of the name, which keeps equal channel ids on two servers apart.
  [[nodiscard]] std::string group_of(const std::string& channel) const {
    return "ch:" + server_.address() + ":" + channel;
  }

  FakeServer server_;
  std::optional<rt::Receiver<desktop::notify::Job>> jobs_;
};

TEST_F(ServerStateTest, MarkingReadClearsAtOnceClosesTheGroupAndPostsTheMark) {
  server_.route("POST", "/api/v1/channels/*/read", Reply::status_only(204));
  s->chat.unread_channels.set({"c1", "c2"});
  s->chat.channel_mentions.set({{"c1", 2}});
  engine_control::mark_channel_read(s, "c1");
  // Checked before finish_tasks(), so the marks went without waiting for the server's answer. c2
  // shows that other channels are left alone.
  EXPECT_EQ(s->chat.unread_channels.peek(), std::set<std::string>{"c2"});
  EXPECT_TRUE(s->chat.channel_mentions.peek().empty());
  EXPECT_EQ(marks_started(), std::vector<std::string>{group_of("c1")});

  ASSERT_TRUE(finish_tasks());
  ASSERT_EQ(read_marks("c1"), 1u);
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer secret-token");
  EXPECT_TRUE(s->chat.pending_reads.peek().empty());
}

TEST_F(ServerStateTest, AFailedMarkIsQueuedOnceForTheNextLoad) {
  server_.route("POST", "/api/v1/channels/*/read", Reply::status_only(500));
  LogCapture log;
  // An entry names the server as well as the channel. As this is a set, the second failure below
  // leaves it as it was, although a second request was sent.
  const std::set<std::pair<std::string, std::string>> queued{{server_.address(), "c1"}};
  engine_control::mark_channel_read(s, "c1");
  ASSERT_TRUE(finish_tasks());
  EXPECT_EQ(s->chat.pending_reads.peek(), queued);
  engine_control::mark_channel_read(s, "c1");
  ASSERT_TRUE(finish_tasks());
  EXPECT_EQ(read_marks("c1"), 2u);
  EXPECT_EQ(s->chat.pending_reads.peek(), queued);
  EXPECT_NE(log.text().find("mark channel read failed, will retry on reconnect: "), std::string::npos)
      << log.text();
}

TEST_F(ServerStateTest, WithoutAnOpenServerOnlyTheLocalMarksGo) {
  s->server.active_server.set(std::nullopt);
  s->chat.unread_channels.set({"c1"});
  engine_control::mark_channel_read(s, "c1");
  EXPECT_TRUE(s->chat.unread_channels.peek().empty());
  EXPECT_TRUE(marks_started().empty());
  EXPECT_EQ(running_tasks(), 0u);  // no request was started
}

TEST_F(ServerStateTest, ABurstOfSeenMessagesGivesOneMarkTwoSecondsAfterTheLast) {
  server_.route("POST", "/api/v1/channels/*/read", Reply::status_only(204));
  // The messages come at 0, 1 and 2 s, and the loop leaves the clock at 3 s. Each message restarts
  // the wait of two seconds, so the mark is due at 4 s: 999 ms more gives 3.999 s and no mark yet.
  for (int i = 0; i < 3; ++i) {
    engine_control::note_message_in_active_channel(s, "c1");
    clock_->advance(1s);
  }
  s->desktop.window_focused.set(false);  // losing the focus now does not stop it
  clock_->advance(999ms);
  EXPECT_TRUE(marks_started().empty());
  clock_->advance(1ms);  // 2 s after the third message
  EXPECT_EQ(marks_started(), std::vector<std::string>{group_of("c1")});
  // Long enough to bring out a second mark if an earlier message had left a timer of its own.
  clock_->advance(5s);
  EXPECT_TRUE(marks_started().empty());
  ASSERT_TRUE(finish_tasks());
  EXPECT_EQ(read_marks("c1"), 1u);
  EXPECT_TRUE(s->chat.unread_channels.peek().empty());
}

TEST_F(ServerStateTest, UnseenMessagesLeaveTheChannelUnread) {
  // The first message comes without window focus, the second with focus but with dm.hub_open set.
  // Both channels end up unread.
  s->desktop.window_focused.set(false);
  engine_control::note_message_in_active_channel(s, "c1");
  s->desktop.window_focused.set(true);
  s->dm.hub_open.set(true);
  engine_control::note_message_in_active_channel(s, "c2");
  EXPECT_EQ(s->chat.unread_channels.peek(), (std::set<std::string>{"c1", "c2"}));
  // Past the delay of two seconds, so a wait that had been started would show by now.
  clock_->advance(3s);
  EXPECT_TRUE(marks_started().empty());
  ASSERT_TRUE(finish_tasks());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ServerStateTest, SwitchingChannelWithinTheDelaySendsNoMark) {
  engine_control::note_message_in_active_channel(s, "c1");
  clock_->advance(1s);
  // The switch comes at 1 s, inside the wait; the clock then goes on to 3 s, so the wait has run
  // out and still sent nothing.
  s->chat.active_channel.set("c2");
  clock_->advance(2s);
  EXPECT_TRUE(marks_started().empty());
  ASSERT_TRUE(finish_tasks());
  EXPECT_EQ(read_marks("c1"), 0u);
  // The message was seen when it came, so the missing mark does not make the channel unread.
  EXPECT_FALSE(s->chat.unread_channels.peek().contains("c1"));
}

TEST_F(ServerStateTest, ReloadStreamsAddsVideoAndHandsListenPartiesOn) {
  server_.route("GET", "/api/v1/streams", Reply::json(R"([{"producer_id":"p1","peer_id":"u1","title":"Game"},
                                {"producer_id":"l1","peer_id":"u2","audio_only":true,"source_name":"Music"}])"));
  // An entry the answer does not list, to show that a reload merges into the map and does not
  // replace it.
  s->streams.live_streams.set({{"old", models::StreamInfo{}}});
  engine_control::reload_streams(s);
  ASSERT_TRUE(finish_tasks());
  ASSERT_TRUE(s->streams.live_streams.peek().contains("p1"));
  EXPECT_EQ(s->streams.live_streams.peek().at("p1").title, "Game");
  EXPECT_TRUE(s->streams.live_streams.peek().contains("old"));  // not listed, kept
  // Both maps lead from the peer to its producer. The entry with audio_only goes to listen_hosts
  // and the other one here, while live_streams takes both.
  EXPECT_EQ(s->streams.video_producers.peek(), (std::map<std::string, std::string>{{"u1", "p1"}}));
  EXPECT_EQ(s->streams.listen_hosts.peek(), (std::map<std::string, std::string>{{"u2", "l1"}}));
  EXPECT_EQ(s->streams.live_streams.peek().at("l1").source_name, "Music");
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer secret-token");
}

TEST_F(ServerStateTest, AReloadAnsweredAfterASwitchChangesNothing) {
  server_.route("GET", "/api/v1/streams", Reply::json(R"([{"producer_id":"p1","peer_id":"u1"}])"));
  engine_control::reload_streams(s);
  // Switched after the request was started but before finish_tasks() lets its answer be applied.
  // The one recorded request shows that the first server was still the one asked.
  s->server.active_server.set("elsewhere");
  ASSERT_TRUE(finish_tasks());  // the answer has arrived and been looked at
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(s->streams.live_streams.peek().empty());
  EXPECT_TRUE(s->streams.video_producers.peek().empty());
}

}  // namespace
}  // namespace kestrune::testing
