// Reloading the live streams against the fake chat server.
#include <map>
#include <string>

#include "state_fixture.hpp"
#include "support/fake_server.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

// Signs in to the fake server and opens it, with its certificate pinned before any request. The
// second entry has the default token, so "secret-token" in a request can only come from the open
// server's sign-in.
class ServerStateTest : public StateTest {
 protected:
  ServerStateTest() {
    tls::reload_registry();
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
    s->server.servers.set(
        {entry(server_.address(), auth("me", "secret-token")), entry("elsewhere", auth("me"))});
    s->server.active_server.set(server_.address());
    s->chat.active_channel.set("c1");
  }

  // Destroyed before the base fixture unmounts the page, so nothing that runs during the unmount
  // can count on an answer from it.
  FakeServer server_;
};

TEST_F(ServerStateTest, ReloadStreamsAddsVideoAndHandsListenPartiesOn) {
  // "p1" is an ordinary stream and is filed as the video of "u1". "l1" is audio only, so it makes
  // "u2" a listen host and stays out of the video producers. Both are added to the live streams.
  server_.route("GET", "/api/v1/streams", Reply::json(R"([{"producer_id":"p1","peer_id":"u1","title":"Game"},
                                {"producer_id":"l1","peer_id":"u2","audio_only":true,"source_name":"Music"}])"));
  s->streams.live_streams.set({{"old", models::StreamInfo{}}});
  s->reload_streams();
  ASSERT_TRUE(finish_tasks());
  ASSERT_TRUE(s->streams.live_streams.peek().contains("p1"));
  EXPECT_EQ(s->streams.live_streams.peek().at("p1").title, "Game");
  EXPECT_TRUE(s->streams.live_streams.peek().contains("old"));  // not listed, kept
  EXPECT_EQ(s->streams.video_producers.peek(), (std::map<std::string, std::string>{{"u1", "p1"}}));
  EXPECT_EQ(s->streams.listen_hosts.peek(), (std::map<std::string, std::string>{{"u2", "l1"}}));
  EXPECT_EQ(s->streams.live_streams.peek().at("l1").source_name, "Music");
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer secret-token");
}

TEST_F(ServerStateTest, AReloadAnsweredAfterASwitchChangesNothing) {
  server_.route("GET", "/api/v1/streams", Reply::json(R"([{"producer_id":"p1","peer_id":"u1"}])"));
  s->reload_streams();
  // The switch comes before the UI loop runs again, so the answer finds another server open.
  s->server.active_server.set("elsewhere");
  ASSERT_TRUE(finish_tasks());  // the answer has arrived and been looked at
  // Shows that the request was really made; without it the empty maps below would prove nothing.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(s->streams.live_streams.peek().empty());
  EXPECT_TRUE(s->streams.video_producers.peek().empty());
}

}  // namespace
}  // namespace kestrune::testing
