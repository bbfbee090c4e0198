// One server's DM link over time: keepalive pings, the silence limit, the
// probe after a wake, the growing retry delay and the outgoing queue.

#include "dm/link.hpp"

#include <fmt/format.h>

#include "dm_fixture.hpp"
#include "session/wake.hpp"
#include "support/dm_service.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// A signed-in plain-HTTP server and a keyring are in place before each test, but no link yet: the
// test starts it with dm::sync_dm_links. Timers are driven by advance(), while the 20 s waits let
// the UI loop run until the server or the state has caught up.
class DmLinkTimes : public StateTest {
 protected:
  DmLinkTimes() {
    // Reload comes first, so that the plain_http entry is added to the registry it leaves behind.
    tls::reload_registry();
    tls::registry()->plain_http.insert(server_.address());
    service_.add_user("me", "Me", "tok", models::DmKey{public_of('A'), "bk"});
    s->dm.keyring.set(keyring_of("A"));
    s->server.servers.set({entry(server_.address(), auth("me", "tok"))});
  }
  // The body runs before the members are destroyed, so syncing against an empty server list ends
  // the link while server_ still exists.
  ~DmLinkTimes() override {
    s->server.servers.set({});
    dm::sync_dm_links(s);
  }
  [[nodiscard]] state::LinkStatus status() const { return s->dm.link_status.peek().at(server_.address()); }
  // Looks for the address before calling status(), whose at() throws while the link has no status
  // yet.
  bool until_status(state::LinkStatus wanted) {
    return rt::run_ui_until(
        [&] { return s->dm.link_status.peek().contains(server_.address()) && status() == wanted; }, 20s);
  }
  // The open socket of the link, once the server saw it.
  std::optional<WsConnection> socket() {
    std::optional<WsConnection> found;
    rt::run_ui_until(
        [&] {
          // Closed sockets are skipped, and the last match wins. The result is a snapshot: frames
          // that arrive later are seen through server_.connection(id).
          for (const auto& c : server_.connections())
            if (c.open && c.path == "/ws/dm") found = c;
          return found.has_value();
        },
        20s);
    return found;
  }
  // Fetches the connection anew on each call, so it can be polled; an unknown id counts as 0.
  std::size_t pings(ConnectionId id) {
    auto c = server_.connection(id);
    return c ? static_cast<std::size_t>(std::ranges::count(c->frames, Frame::Kind::Ping, &Frame::kind)) : 0;
  }
  // Returns once the session has handled everything queued before: a text
  // sent through the outgoing queue has reached the server.
  bool settle_session(ConnectionId id) {
    // Doubled braces are fmt's escape, so the first marker reads {"marker":1}. The counter keeps
    // markers distinct: a second call in the same test cannot be satisfied by the frame of the
    // first.
    const std::string marker = fmt::format(R"({{"marker":{}}})", ++markers_);
    s->dm.link_senders.peek().at(server_.address()).send(marker);
    return rt::run_ui_until(
        [&] {
          auto c = server_.connection(id);
          return c && std::ranges::any_of(c->frames, [&](const Frame& f) { return f.data == marker; });
        },
        20s);
  }
  // Running until idle lets the work that became due finish before the test looks at the state.
  void advance(rt::Duration d) {
    clock_->advance(d);
    rt::run_until_idle();
  }

  // Order matters: service_ is built on server_, so server_ must be constructed before it and
  // destroyed after it.
  FakeServer server_{FakeServer::Options::plain()};
  FakeDmService service_{server_};
  int markers_ = 0;
};

// With pings unanswered, the steps land at 15, 30 and 45 s of silence. The first two each bring a
// ping, and the limit of 35 s falls inside the third.
TEST_F(DmLinkTimes, PingsEveryFifteenSecondsAndGivesUpAfterThirtyFiveSilent) {
  LogCapture log;
  dm::sync_dm_links(s);
  ASSERT_TRUE(until_status(state::LinkStatus::Connected));
  auto ws = socket();
  ASSERT_TRUE(ws);
  EXPECT_TRUE(ws->handshake.header("x-kestrune-install")) << "the install id goes with the upgrade";
  server_.set_answer_pings(ws->id, false);
  // Without this the clock could move before the session has reached its loop, and the 15 s would
  // be counted from a later start.
  ASSERT_TRUE(settle_session(ws->id));
  advance(15s);
  // Each ping is awaited before the next step, so the steps cannot merge into one jump.
  ASSERT_TRUE(rt::run_ui_until([&] { return pings(ws->id) == 1; }, 20s));
  advance(15s);
  ASSERT_TRUE(rt::run_ui_until([&] { return pings(ws->id) == 2; }, 20s));
  EXPECT_EQ(status(), state::LinkStatus::Connected) << "30 s of silence is still within the limit";
  advance(15s);
  ASSERT_TRUE(until_status(state::LinkStatus::Disconnected));
  EXPECT_NE(log.text().find("dm: link to " + server_.address() + " timed out"), std::string::npos);
  EXPECT_FALSE(s->dm.link_senders.peek().contains(server_.address()));
  // The dropped link had lasted 45 s on the test clock, past the 10 s mark, hence the short wait.
  advance(1s);
  EXPECT_TRUE(until_status(state::LinkStatus::Connected)) << "a link that lasted over 10 s retries after 1 s";
}

TEST_F(DmLinkTimes, AWakeSendsAProbeThatMustBeAnsweredWithinFiveSeconds) {
  LogCapture log;
  dm::sync_dm_links(s);
  ASSERT_TRUE(until_status(state::LinkStatus::Connected));
  auto ws = socket();
  ASSERT_TRUE(ws);
  server_.set_answer_pings(ws->id, false);
  ASSERT_TRUE(settle_session(ws->id)) << "the session watches for wakes";
  session::wake::report_wake();
  ASSERT_TRUE(rt::run_ui_until([&] { return pings(ws->id) == 1; }, 20s)) << "a ping at once";
  // The marker is queued after the ping, so its arrival shows that the session has moved past
  // sending the probe before the clock advances.
  ASSERT_TRUE(settle_session(ws->id));
  advance(4s);
  EXPECT_EQ(status(), state::LinkStatus::Connected);
  // 4 + 1 = 5 s is far below both the 15 s ping interval and the 35 s silence limit, so the
  // unanswered probe is what ends the link.
  advance(1s);
  ASSERT_TRUE(until_status(state::LinkStatus::Disconnected)) << log.text() << " pings " << pings(ws->id);
  EXPECT_NE(log.text().find("after waking up, reconnecting"), std::string::npos);
}

TEST_F(DmLinkTimes, QueuedTextsGoOutInOrderAndFailedStartsBackOff) {
  dm::sync_dm_links(s);
  ASSERT_TRUE(until_status(state::LinkStatus::Connected));
  auto ws = socket();
  ASSERT_TRUE(ws);
  const auto sender = s->dm.link_senders.peek().at(server_.address());
  sender.send(R"({"action":"dm_typing","peer_id":"p"})");
  sender.send(R"({"action":"dm_typing","peer_id":"q"})");
  // Counts text frames directly; settle_session would add its marker as a third one.
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        auto c = server_.connection(ws->id);
        return c && std::ranges::count(c->frames, Frame::Kind::Text, &Frame::kind) == 2;
      },
      20s));
  auto frames = server_.connection(ws->id)->frames;
  // Other frame kinds are removed so that index 1 is the second text sent.
  std::erase_if(frames, [](const Frame& f) { return f.kind != Frame::Kind::Text; });
  EXPECT_EQ(frames[1].data, R"({"action":"dm_typing","peer_id":"q"})");

  // The health check fails from now on: waits of 1, 2 and 4 s between attempts.
  server_.set_health(503);
  // The failing health answer is set before the drop, so even the first retry meets it.
  server_.drop(ws->id);
  ASSERT_TRUE(until_status(state::LinkStatus::Disconnected));
  auto health_checks = [&] {
    auto requests = server_.requests();
    return std::ranges::count(requests, "/health", &Request::path);
  };
  // The checks made so far are subtracted, as the successful connect may have made its own.
  const auto before = health_checks();
  // The second number is the running total of checks once that wait is over.
  for (auto [wait, expected] : {std::pair{1s, 1}, {2s, 2}, {4s, 3}}) {
    // Stops 1 ms short to prove the lower bound: after 999 ms there is still no new check, and the
    // last millisecond brings it.
    advance(wait - 1ms);
    rt::run_until_idle();
    EXPECT_EQ(health_checks() - before, expected - 1) << "not before the wait of " << wait.count() << " s";
    advance(1ms);
    ASSERT_TRUE(rt::run_ui_until([&] { return health_checks() - before == expected; }, 20s));
    // The failed attempt must be over before the clock moves again, or the next wait would not
    // have started.
    ASSERT_TRUE(until_status(state::LinkStatus::Disconnected));
  }
}

}  // namespace
}  // namespace kestrune::testing
