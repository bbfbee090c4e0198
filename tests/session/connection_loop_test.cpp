// The connection task of one server against the fake chat server, on a
// hand-driven clock: probes, backoff, refresh, the socket, keepalive, wakes,
// idle notices.
#include "session/server_connection.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "api/install_id.hpp"
#include "identity/key.hpp"
#include "identity/local.hpp"

#include "session/event_socket.hpp"
#include "session/wake.hpp"
#include "state/state_fixture.hpp"
#include "support/event_frames.hpp"
#include "support/fake_server.hpp"
#include "support/server_data.hpp"
#include "support/watched_clock.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using state::ConnStatus;

class ConnectionLoop : public StateTest {
 protected:
  // The refreshed token "fresh" differs from the saved "old", so a test can tell from the
  // handshake which of the two was used. Pings are answered by default; the tests about silence
  // turn that off before start().
  ConnectionLoop() {
    tls::reload_registry();
    tls::registry()->plain_http.insert(address());
    server_.route("POST", "/api/v1/auth/refresh",
                  Reply::json(R"({"token":"fresh","user_id":"me","username":"Me","role":"member"})"));
    server_.route("GET", "/api/v1/channels", Reply::json("[]"));
    server_.route("GET", "/api/v1/users", Reply::json("[]"));
    ws_.answer_pings = true;
  }

  std::string address() const { return server_.address(); }
  // With `open` false the server is one in the background: it gets a connection but is not the
  // active server. Several tests depend on the difference, since a failed probe of a background
  // server gives no notice.
  void sign_in(bool open) {
    s->server.servers.set({entry(address(), auth("me", "old"))});
    if (open) s->server.active_server.set(address());
  }
  // The endpoint is registered here and not in the constructor, so that a test can first set the
  // hooks, headers and ping answers of ws_.
  void start() {
    server_.websocket("/ws", ws_);
    session::sync_connections(s);
  }
  std::size_t count(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == method && r.path == path;
    return n;
  }
  // Counts every connection the server has accepted, the closed ones too. A reconnect therefore
  // raises it from 1 to 2, and it never goes down.
  std::size_t sockets() const { return server_.connections().size(); }
  // Pumps the UI until the client has sent a frame that `match` accepts.
  bool wait_frame(const std::function<bool(const Frame&)>& match) {
    // Looks through all frames of all connections from the start, so a frame that was sent before
    // the call matches as well.
    return wait_ui([&] {
      for (const auto& c : server_.connections())
        for (const auto& f : c.frames)
          if (match(f)) return true;
      return false;
    });
  }
  // The first ping shows that the client's loop is running. Tests wait for it before they move the
  // clock, because the silence limit and the ticks count from the start of that loop.
  bool wait_first_ping() {
    return wait_frame([](const Frame& f) { return f.kind == Frame::Kind::Ping; });
  }
  bool wait_ui(const std::function<bool()>& done) { return rt::run_ui_until(done, 5s); }
  // No entry for the address is a result of its own: it is what remains after the connection has
  // been dropped.
  std::optional<ConnStatus> status() const {
    auto it = s->server.conn_statuses.peek().find(address());
    if (it == s->server.conn_statuses.peek().end()) return std::nullopt;
    return it->second;
  }
  // Use it after start(): at() throws when the address has no task.
  bool task_ended() const { return s->server.connection_tasks.peek().at(address()).second.ended(); }
  // The task has read the answer it waited for and now sleeps exactly `d`.
  // Moving the clock before that point would shift the whole wait.
  bool sleeps(rt::Duration d) {
    return wait_ui([&] { return watched_->waits_until(clock_->now() + d); });
  }
  // Lets the network catch up while the clock stands still.
  void run_for(std::chrono::milliseconds d) {
    rt::run_ui_until([] { return false; }, d);
  }

  std::shared_ptr<WatchedClock> watched_ = std::make_shared<WatchedClock>(clock_);
  rt::ClockOverride use_watched_{watched_};
  FakeServer server_{FakeServer::Options::plain()};
  WsEndpoint ws_;
};

TEST_F(ConnectionLoop, ABackgroundServerThatIsDownIsProbedWithGrowingDelays) {
  server_.set_health(503);
  sign_in(false);
  start();
  EXPECT_EQ(status(), ConnStatus::Connecting);
  ASSERT_TRUE(wait_ui([&] { return count("GET", "/health") == 1 && status() == ConnStatus::Failed; }));
  // The wait doubles from 1 s and stops at 30 s, where doubling 16 s would give 32. The second 30
  // shows that it stays there.
  for (auto delay : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
    ASSERT_TRUE(sleeps(delay)) << "no " << delay.count() << " s wait after the failed probe";
    const auto before = count("GET", "/health");
    // Checks both sides of the limit. For the 4 s wait the clock moves 3999 ms, the network gets
    // 50 ms to show a probe that came too early, and the last millisecond then has to bring
    // exactly one.
    clock_->advance(delay - 1ms);
    run_for(50ms);
    EXPECT_EQ(count("GET", "/health"), before) << "too early for the " << delay.count() << " s wait";
    clock_->advance(1ms);
    ASSERT_TRUE(wait_ui([&] { return count("GET", "/health") == before + 1; })) << delay.count();
  }
  EXPECT_EQ(status(), ConnStatus::Failed);
  EXPECT_FALSE(s->desktop.notice.peek());

  server_.set_health(200);
  // A recovered server is noticed at the next probe that is due, so the full 30 s still have to
  // pass.
  ASSERT_TRUE(sleeps(30s));
  clock_->advance(30s);
  ASSERT_TRUE(wait_ui([&] { return status() == ConnStatus::Connected && sockets() == 1; }));
}

TEST_F(ConnectionLoop, TheOpenServerDownAtStartSaysSoOnceAndKeepsProbing) {
  server_.set_health(503);
  sign_in(true);
  start();
  ASSERT_TRUE(wait_ui([&] { return status() == ConnStatus::Failed && s->desktop.notice.peek(); }));
  EXPECT_TRUE(s->desktop.notice.peek()->starts_with("Cannot reach " + address() + ": "))
      << *s->desktop.notice.peek();
  s->desktop.notice.set(std::nullopt);  // the user closes the toast
  for (auto delay : {1s, 2s}) {
    ASSERT_TRUE(sleeps(delay)) << "no " << delay.count() << " s wait after the failed probe";
    const auto before = count("GET", "/health");
    clock_->advance(delay);
    ASSERT_TRUE(wait_ui([&] { return count("GET", "/health") == before + 1; })) << delay.count();
  }
  // Waiting for the next delay first makes sure that the failure of the last probe has been
  // handled, so a notice it might raise would be there for the checks below.
  ASSERT_TRUE(sleeps(4s));
  EXPECT_FALSE(task_ended());
  EXPECT_EQ(status(), ConnStatus::Failed);
  EXPECT_FALSE(s->desktop.notice.peek()) << "a closed toast does not come back with every failed probe";
}

TEST_F(ConnectionLoop, ConnectsWithTheRefreshedTokenAndTheInvisibleMarker) {
  sign_in(false);
  s->presence.manual_status.set("invisible");
  start();
  ASSERT_TRUE(wait_ui([&] { return sockets() == 1; }));
  auto conn = server_.wait_for_connection("/ws");
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->handshake.header("authorization"), "Bearer fresh");
  // The invisible status travels twice: as a header of the handshake, so the server knows it from
  // the start, and as a text on the open socket, which is checked below.
  EXPECT_EQ(conn->handshake.header("x-kestrune-status"), "invisible");
  EXPECT_TRUE(conn->handshake.header("x-kestrune-install"));
  EXPECT_EQ(status(), ConnStatus::Connected);
  EXPECT_EQ(s->server.servers.peek()[0].auth->token, "fresh");
  EXPECT_FALSE(s->server.ws_tx.peek()) << "only the open server's queue is the open queue";
  // The socket can be open on the server's side before the client has put its queue into the
  // state. Without this wait the typing text below could be queued for nobody.
  ASSERT_TRUE(wait_ui([&] { return s->server.ws_tx_by_server.peek().contains(address()); }));
  EXPECT_TRUE(wait_frame(
      [](const Frame& f) { return f.data == R"({"action":"set_presence_status","status":"invisible"})"; }));
  // Texts queued by the program reach the server.
  s->server.send_all_ws(nlohmann::json{{"action", "typing"}, {"channel_id", "c1"}});
  EXPECT_TRUE(wait_frame([](const Frame& f) { return f.data.find("typing") != std::string::npos; }));
}

// A status other than invisible is not announced in the handshake.
TEST_F(ConnectionLoop, WithoutTheInvisibleStatusTheHandshakeCarriesNoMarker) {
  sign_in(false);
  s->presence.manual_status.set("busy");
  start();
  ASSERT_TRUE(wait_ui([&] { return sockets() == 1; }));
  auto conn = server_.wait_for_connection("/ws");
  ASSERT_TRUE(conn);
  EXPECT_FALSE(conn->handshake.header("x-kestrune-status"));
}

TEST_F(ConnectionLoop, ALossSoonAfterConnectingWaitsTheDelay) {
  sign_in(false);
  // The server closes each connection as it opens, so every one counts as lost soon after
  // connecting, and the delay grows from loss to loss.
  ws_.on_open = [this](ConnectionId id) { server_.close(id); };
  start();
  ASSERT_TRUE(wait_ui([&] { return sockets() == 1 && status() == ConnStatus::Reconnecting; }));
  ASSERT_TRUE(sleeps(1s));
  run_for(50ms);
  // The clock hasn't moved, so a second socket here would mean that the loop had reconnected
  // without waiting.
  EXPECT_EQ(sockets(), 1u);
  clock_->advance(1s);
  ASSERT_TRUE(wait_ui([&] { return sockets() == 2; }));
  // The status still reads Reconnecting from the first loss until the second
  // attempt connects; only the scheduled wait shows that the second loss is handled.
  ASSERT_TRUE(sleeps(2s));
  clock_->advance(1999ms);
  run_for(50ms);
  EXPECT_EQ(sockets(), 2u) << "the delay doubled";
  clock_->advance(1ms);
  ASSERT_TRUE(wait_ui([&] { return sockets() == 3; }));
}

TEST_F(ConnectionLoop, AStableConnectionPutsTheGrownDelayBackToOneSecond) {
  sign_in(false);
  // Every connection is closed as it opens, except the third.
  auto opened = std::make_shared<std::atomic<int>>(0);
  // Counts in the order of opening. The third connection is left open for the test to close
  // itself, and from the fourth on they are closed at once again.
  ws_.on_open = [this, opened](ConnectionId id) {
    if (++*opened != 3) server_.close(id);
  };
  start();
  // Two short losses leave the delay at 4 s.
  for (auto delay : {1s, 2s}) {
    const auto before = sockets();
    ASSERT_TRUE(sleeps(delay)) << delay.count();
    clock_->advance(delay);
    ASSERT_TRUE(wait_ui([&] { return sockets() == before + 1; })) << delay.count();
  }
  // Being accepted is not enough: the loop of the third connection must be running, as its first
  // ping shows, before the clock moves, or the 10 s would not all count for it.
  ASSERT_TRUE(wait_ui([&] {
    const auto all = server_.connections();
    return all.size() == 3 &&
           std::ranges::any_of(all[2].frames, [](const Frame& f) { return f.kind == Frame::Kind::Ping; });
  }));
  // The third lasts 10 s: its loss reconnects at once.
  for (int i = 0; i < 2; ++i) {
    // Goes in steps of one 5 s tick and lets the network catch up after each, so that the pongs
    // come in and the connection lasts 10 s without falling silent.
    ASSERT_TRUE(sleeps(5s));
    clock_->advance(5s);
    run_for(20ms);
  }
  ASSERT_TRUE(server_.close(server_.connections()[2].id));
  // No advance() comes before this, so the fourth socket shows that a connection which lasted 10 s
  // is replaced without any wait.
  ASSERT_TRUE(wait_ui([&] { return sockets() == 4; }));
  // The fourth is lost at once again: the wait starts over from 1 s, not 4 s.
  ASSERT_TRUE(sleeps(1s)) << "the delay is back at 1 s";
  clock_->advance(999ms);
  run_for(50ms);
  EXPECT_EQ(sockets(), 4u);
  clock_->advance(1ms);
  ASSERT_TRUE(wait_ui([&] { return sockets() == 5; }));
  ASSERT_TRUE(sleeps(2s)) << "and doubles from there";
}

// A server that sends what the socket refuses (here text that is not UTF-8)
// sends it again on the next connection: the drop is said once, and even
// connections that lasted back off with a growing delay instead of
// reconnecting at once and reloading everything.
TEST_F(ConnectionLoop, AServerThatRepeatsAMalformedFrameIsToldOnceAndBackedOffFrom) {
  LogCapture log;
  sign_in(true);
  start();
  std::size_t told = 0;
  std::size_t connection = 0;
  for (auto delay : {1s, 2s, 4s}) {
    SCOPED_TRACE(delay.count());
    ++connection;
    // Each round needs the newest connection open and its loop running, which the ping shows,
    // before the clock starts counting its age.
    ASSERT_TRUE(wait_ui([&] {
      const auto all = server_.connections();
      return all.size() == connection && all.back().open &&
             std::ranges::any_of(all.back().frames,
                                 [](const Frame& f) { return f.kind == Frame::Kind::Ping; });
    }));
    // Long enough to count as stable by time.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(sleeps(5s));
      clock_->advance(5s);
      run_for(20ms);
    }
    // The bytes 0xff and 0xfe occur in no UTF-8 text. The length is given explicitly: the two
    // bytes and the nine characters after them make 11.
    ASSERT_TRUE(server_.send_text(server_.connections().back().id, std::string("\xff\xfe not text", 11)));
    // The connection had lasted 15 s, which would normally mean reconnecting at once with the
    // delay back at 1 s. After a malformed frame the loop waits, and the delay goes on growing
    // over the three rounds.
    ASSERT_TRUE(sleeps(delay)) << "no growing wait after the drop";
    if (s->desktop.notice.peek() == session::kMalformedFrameNotice) ++told;
    // Clearing it in each round is what makes the count mean something: a notice left over from
    // the first round would be counted again in the others.
    s->desktop.notice.set(std::nullopt);  // the user closes the toast
    clock_->advance(delay);
  }
  // The loop has ended with `connection` at 3, so this waits for the fourth socket: the server is
  // backed off from but not given up.
  ASSERT_TRUE(wait_ui([&] { return sockets() == connection + 1; }));
  EXPECT_EQ(told, 1u);
  const std::string text = log.text();
  std::size_t logged = 0;
  for (auto at = text.find("malformed frame"); at != std::string::npos;
       at = text.find("malformed frame", at + 1))
    ++logged;
  EXPECT_EQ(logged, 1u) << text;
}

// A storm of pushes that the socket has read already is handled in bursts of
// up to 256 frames: one sort of the role list and one permission question a
// burst, not one a frame.
TEST_F(ConnectionLoop, FramesReadTogetherAreHandledInBursts) {
  // Role i starts at position i, and the updates below move it to 2000 - i. That turns the whole
  // order round, so the list has to be sorted again, and r1999, now at position 1, must end up
  // first.
  constexpr int kRoles = 2000;
  ServerData data;
  data.users = {server_user("me")};
  for (int i = 0; i < kRoles; ++i) {
    data.roles.push_back(models::Role{"r" + std::to_string(i), "R", "#fff", i, {}});
    data.users[0].role_ids.push_back(data.roles.back().id);  // each burst moves roles the user holds
  }
  data.serve(server_, "me");
  sign_in(true);
  start();
  ASSERT_TRUE(wait_ui([&] {
    return s->members.roles.peek().size() == std::size_t{kRoles} && !s->members.online_users.peek().empty() &&
           sockets() == 1 && s->server.ws_tx.peek();
  }));
  // The loop has to be running and the load's own requests done before the counts are taken, or
  // they would be charged to the bursts.
  ASSERT_TRUE(wait_first_ping());
  run_for(100ms);  // the load's own permission request
  const auto before = count("GET", "/api/v1/users/me/permissions");
  // The revision goes up with each change of the role list, so the difference at the end counts
  // the updates and the sorts together.
  const auto changes_before = s->members.roles.revision();
  const auto conn = server_.connections().front().id;
  for (int i = 0; i < kRoles; ++i) {
    const nlohmann::json role = {{"id", "r" + std::to_string(i)},
                                 {"name", "R"},
                                 {"color", "#fff"},
                                 {"position", kRoles - i},
                                 {"permissions", {"kick_members"}}};
    server_.send_text(conn, event_frame("role_updated", role));
  }
  // All of it read by the client's socket before its loop looks.
  while (server_.unsent_bytes(conn) != 0) std::this_thread::sleep_for(10ms);
  // This must be a plain sleep and not run_for(). The UI isn't pumped, so the client's loop can't
  // handle anything while its socket goes on reading, and the frames pile up. Pumping here would
  // split them into more and smaller bursts, and the exact count below would no longer hold.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(
      wait_ui([&] { return s->members.roles.peek().front().id == "r" + std::to_string(kRoles - 1); }));
  EXPECT_TRUE(std::ranges::is_sorted(s->members.roles.peek(), {}, &models::Role::position));
  run_for(300ms);
  // Every update, and one sort at the end of each burst of 256.
  constexpr std::size_t kBursts = (kRoles + 255) / 256;
  // For 2000 frames kBursts is 2255 / 256 = 8: seven full bursts make 1792, and the last one has
  // 208. The revision therefore rises by 2000 updates and 8 sorts, 2008 in all.
  EXPECT_EQ(s->members.roles.revision() - changes_before, kRoles + kBursts);
  // Each burst changed what held roles grant; their questions share the requests in flight.
  const auto asked = count("GET", "/api/v1/users/me/permissions") - before;
  // The number of requests depends on how many bursts fall into one that is still running, so
  // there are only limits: at least one question, and at most one for each of the 8 bursts.
  EXPECT_GE(asked, 1u);
  EXPECT_LE(asked, kBursts);
}

TEST_F(ConnectionLoop, SilenceForMoreThanThirtyFiveSecondsIsALossAndALastingOneReconnectsAtOnce) {
  sign_in(false);
  ws_.answer_pings = false;
  start();
  ASSERT_TRUE(
      wait_ui([&] { return sockets() == 1 && s->server.ws_tx_by_server.peek().contains(address()); }));
  // The silence is counted from the start of the client's loop, which sends its first ping at once.
  ASSERT_TRUE(wait_first_ping());
  // Seven ticks of 5 s bring the silence to exactly 35 s. The limit has to be exceeded, so the
  // loss is seen at the next tick, at 40 s. By then the connection has lasted more than 10 s, so
  // it is replaced without a wait.
  for (int i = 0; i < 7; ++i) {
    clock_->advance(5s);
    run_for(20ms);
  }
  EXPECT_EQ(sockets(), 1u) << "35 s of silence is still alive";
  clock_->advance(5s);
  ASSERT_TRUE(wait_ui([&] { return sockets() == 2; }))
      << "after 40 s the link is dead and reconnects at once";
  EXPECT_FALSE(server_.connections()[0].open);
}

// After a wake the loop doesn't wait for the usual 35 s of silence: it expects an answer within 5
// s. Pings go unanswered here, so the connection is given up after exactly that time.
TEST_F(ConnectionLoop, NoAnswerAfterAWakeIsStaleAndReconnectsAtOnce) {
  sign_in(false);
  ws_.answer_pings = false;
  start();
  ASSERT_TRUE(wait_first_ping());
  clock_->advance(2s);
  session::wake::report_wake();
  ASSERT_TRUE(wait_ui([&] { return s->server.awaiting_wake_answer.peek().contains(address()); }));
  // Together with the 2 s before the wake the connection is 7 s old when it is given up. That is
  // less than the 10 s of a lasting one, yet it is replaced at once, since a link that went stale
  // over a wake isn't made to wait.
  clock_->advance(4999ms);
  run_for(50ms);
  EXPECT_EQ(sockets(), 1u);
  clock_->advance(1ms);
  ASSERT_TRUE(wait_ui([&] { return sockets() == 2; }));
  EXPECT_FALSE(s->server.awaiting_wake_answer.peek().contains(address()));
}

TEST_F(ConnectionLoop, AnyTextAfterAWakeIsTheAnswer) {
  sign_in(false);
  ws_.answer_pings = false;
  start();
  ASSERT_TRUE(wait_ui([&] { return sockets() == 1; }));
  auto conn = server_.wait_for_connection("/ws");
  ASSERT_TRUE(wait_first_ping());
  clock_->advance(2s);
  session::wake::report_wake();
  ASSERT_TRUE(wait_ui([&] { return s->server.awaiting_wake_answer.peek().contains(address()); }));
  // Pings are still not answered, so this text alone has to count as the answer. What it says
  // doesn't matter: the channel is one the client doesn't have.
  server_.send_text(conn->id, R"({"event":"channel_read","channel_id":"c9"})");
  ASSERT_TRUE(wait_ui([&] { return !s->server.awaiting_wake_answer.peek().contains(address()); }));
  // Passes the point at which an unanswered wake would have ended the connection.
  clock_->advance(5s);
  run_for(50ms);
  EXPECT_EQ(sockets(), 1u);
}

TEST_F(ConnectionLoop, ARefusedHandshakeSignsOutWithTheExpiredNotice) {
  sign_in(false);
  // Health and refresh succeed here, so the refusal comes at the last step. A 401 is final: the
  // task ends and does not retry.
  ws_.check = [](const Request&) { return Reply::status_only(401); };
  start();
  ASSERT_TRUE(wait_ui([&] { return task_ended(); }));
  EXPECT_EQ(s->desktop.notice.peek(), "Your session has expired \u2014 please log in again.");
  // The server stays in the list; only its sign-in is removed.
  EXPECT_FALSE(s->server.servers.peek()[0].auth);
}

TEST_F(ConnectionLoop, ARefusedRefreshSignsOut) {
  server_.route("POST", "/api/v1/auth/refresh", Reply::status_only(401));
  sign_in(false);
  start();
  ASSERT_TRUE(wait_ui([&] { return task_ended(); }));
  EXPECT_EQ(s->desktop.notice.peek(), "Your session has expired \u2014 please log in again.");
  // The refused refresh ends the task before a handshake is tried.
  EXPECT_EQ(sockets(), 0u);
}

// An identity account: the device's identity lists the server, whose saved
// entry uses the identity.
class IdentityConnection : public ConnectionLoop {
 protected:
  // The challenge carries the id of the server, which is compared with the one in the identity's
  // vault. The token from this login, "by-key", differs from "old" and "fresh", so the handshake
  // shows which way the client signed in.
  IdentityConnection() {
    server_.route("POST", "/api/v1/auth/challenge", Reply::json(R"({"challenge":"c-1","server_id":"S1"})"));
    server_.route("POST", "/api/v1/auth/key",
                  Reply::json(R"({"token":"by-key","user_id":"me","username":"Me","role":"member"})"));
    server_.route("GET", "/api/v1/identity/vault", Reply::json("null"));
    server_.route("PUT", "/api/v1/identity/vault", Reply::json(R"({"version":1})"));
  }
  // Takes the place of sign_in(). `server_id` is the id the vault remembers for this address: "S1"
  // agrees with the challenge route, and anything else plays a server whose id has changed. The
  // saved entry must be marked with `identity` too. The server isn't made the open one here.
  void give_identity(std::string server_id, bool asleep = false) {
    identity::VaultData vault;
    vault.account_key = key_.seed_hex();
    vault.recovery_key = std::string(64, 'a');
    vault.servers[address()] = identity::VaultServer{std::move(server_id), true, false, 1};
    s->account.identity.set(identity::Local{std::string(64, '0'), vault});
    auto saved = entry(address(), auth("me", "old"), asleep);
    saved.identity = true;
    s->server.servers.set({saved});
  }
  // An empty result means that no login with the key reached the server, which is what the test
  // with the changed id checks.
  std::optional<nlohmann::json> key_login_body() const {
    for (const auto& r : server_.requests())
      if (r.method == "POST" && r.path == "/api/v1/auth/key") return nlohmann::json::parse(r.body);
    return std::nullopt;
  }

  // A new key for each test, so the public key expected in the login is computed from it and not
  // written down.
  identity::Key key_ = identity::Key::generate();
};

// For an identity account a refused refresh isn't the end: the client asks for a challenge, signs
// in with the account key, saves the new token and connects with it, all in the same attempt.
TEST_F(IdentityConnection, ARefusedRefreshSignsInAgainWithTheIdentityKeyAndConnects) {
  server_.route("POST", "/api/v1/auth/refresh", Reply::status_only(401));
  give_identity("S1");
  start();
  ASSERT_TRUE(wait_ui([&] { return sockets() == 1; }));
  auto conn = server_.wait_for_connection("/ws");
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->handshake.header("authorization"), "Bearer by-key");
  ASSERT_TRUE(s->server.servers.peek()[0].auth);
  EXPECT_EQ(s->server.servers.peek()[0].auth->token, "by-key");
  auto body = key_login_body();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["public_key"], key_.public_key_hex());
  EXPECT_EQ((*body)["challenge"], "c-1");
  EXPECT_EQ(status(), ConnStatus::Connected);
}

// The challenge reports "S1" while the vault holds another id, so the client stops before it sends
// the login. The refused refresh then has the same result as for an account without an identity.
TEST_F(IdentityConnection, AServerWhoseIdChangedIsNotSentALoginAndSignsOut) {
  server_.route("POST", "/api/v1/auth/refresh", Reply::status_only(401));
  LogCapture log;
  give_identity("another-server");
  start();
  ASSERT_TRUE(wait_ui([&] { return task_ended(); }));
  EXPECT_FALSE(key_login_body());
  EXPECT_EQ(s->desktop.notice.peek(), "Your session has expired \u2014 please log in again.");
  EXPECT_NE(log.text().find("identity: re-login to " + address() + " failed: "), std::string::npos);
}

TEST_F(IdentityConnection, AnAsleepIdentityServerSyncsTheVaultWhenItsConnectionComesUp) {
  give_identity("S1", true);
  s->server.active_server.set(address());  // asleep, but open: it is connected
  start();
  // The vault read answers null, so the server holds none yet and the client stores its own. The
  // token checked below shows that the sync runs with the refreshed sign-in.
  ASSERT_TRUE(wait_ui([&] { return count("PUT", "/api/v1/identity/vault") == 1; }));
  for (const auto& r : server_.requests())
    if (r.path == "/api/v1/identity/vault") {
      EXPECT_EQ(r.header("authorization"), "Bearer fresh");
    }
}

TEST_F(IdentityConnection, AnAwakeServerGetsNoSyncFromItsConnection) {
  give_identity("S1");
  start();
  ASSERT_TRUE(wait_ui([&] { return sockets() == 1; }));
  // The sync would follow the connection, so it gets 200 ms to appear before its absence is
  // checked.
  run_for(200ms);
  EXPECT_EQ(count("GET", "/api/v1/identity/vault"), 0u);
}

// A 500 says nothing about the sign-in, unlike a 401. The client goes on with the saved token and
// connects.
TEST_F(ConnectionLoop, AFailingRefreshKeepsTheSavedSignIn) {
  server_.route("POST", "/api/v1/auth/refresh", Reply::status_only(500));
  sign_in(false);
  start();
  ASSERT_TRUE(wait_ui([&] { return sockets() == 1; }));
  auto conn = server_.wait_for_connection("/ws");
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->handshake.header("authorization"), "Bearer old");
}

TEST_F(ConnectionLoop, ThePeriodicRefreshRenewsEveryDayAndEndsWithoutASignIn) {
  sign_in(false);
  // Runs without start(), so no connection task adds its own refresh and the count belongs to this
  // task alone.
  auto refresher = rt::spawn(session::refresh_periodically(address(), s));
  clock_->advance(24h - 1ms);
  run_for(50ms);
  EXPECT_EQ(count("POST", "/api/v1/auth/refresh"), 0u);
  clock_->advance(1ms);
  ASSERT_TRUE(wait_ui([&] { return s->server.servers.peek()[0].auth->token == "fresh"; }));
  // The entry stays but has no sign-in. The task finds that out when its next day is over, so the
  // clock has to move another 24 h, and it ends without a second request.
  s->server.servers.set({entry(address())});
  clock_->advance(24h);
  ASSERT_TRUE(wait_ui([&] { return refresher.ended(); }));
  EXPECT_EQ(count("POST", "/api/v1/auth/refresh"), 1u);
}

TEST_F(ConnectionLoop, DroppingAConnectionForgetsWhatItLeft) {
  sign_in(false);
  start();
  ASSERT_TRUE(wait_first_ping());
  s->server.server_unread.update([&](auto& all) { all[address()].mentions = 1; });
  // The checks after this call pump no UI, so the status, the queue, the unread record and the
  // task must be gone by the time it returns. Only the close is waited for, because it has to
  // reach the server.
  session::drop_connection(s, address());
  EXPECT_FALSE(status());
  EXPECT_FALSE(s->server.ws_tx_by_server.peek().contains(address()));
  EXPECT_FALSE(s->server.server_unread.peek().contains(address()));
  EXPECT_FALSE(s->server.connection_tasks.peek().contains(address()));
  EXPECT_TRUE(server_.wait_for_close(server_.connections()[0].id));
}

// The idle flag is process-wide: every case starts and ends with it false.
class IdleLoop : public ConnectionLoop {
 protected:
  IdleLoop() { api::device::idle_channel().send(false); }
  ~IdleLoop() override { api::device::idle_channel().send(false); }

  // The server announces in its answer to the upgrade that it understands idle notices, so this
  // has to be called before start().
  void announce() { ws_.accept_headers = {{"x-kestrune-idle", "1"}}; }
  static void set_idle(bool idle) { api::device::idle_channel().send(idle); }
  // The kinds and texts the client sent on connection `i`, in order.
  std::vector<Frame> frames(std::size_t i) const { return server_.connections().at(i).frames; }
  std::size_t notices(std::size_t i) const {
    std::size_t n = 0;
    for (const auto& f : frames(i)) n += f.data.find("set_idle") != std::string::npos;
    return n;
  }
  std::size_t pings(std::size_t i) const {
    std::size_t n = 0;
    for (const auto& f : frames(i)) n += f.kind == Frame::Kind::Ping;
    return n;
  }
  // Compares the whole text, so a notice with the other value doesn't match.
  bool wait_notice(bool idle) {
    return wait_frame([&](const Frame& f) { return f.data == api::device::idle_message(idle); });
  }
};

TEST_F(IdleLoop, AServerThatDidNotAnnounceItHearsNothingAndKeepsTheShortSilenceLimit) {
  sign_in(false);
  ws_.answer_pings = false;
  start();
  ASSERT_TRUE(wait_first_ping());
  // The flag goes on and off again with time for a notice after each change. A server that didn't
  // announce the feature must get no text, and the end of idle must not start the wait for an
  // answer either.
  set_idle(true);
  run_for(50ms);
  set_idle(false);
  run_for(50ms);
  EXPECT_EQ(notices(0), 0u);
  EXPECT_FALSE(s->server.awaiting_wake_answer.peek().contains(address()))
      << "the flag ending is no wake here";
  set_idle(true);
  ASSERT_TRUE(sleeps(5s));
  // One jump over the 35 s limit. With the idle limit in force 40 s would be far too little, so
  // the loss shows that the flag doesn't count for this server.
  clock_->advance(40s);
  ASSERT_TRUE(wait_ui([&] { return sockets() == 2; })) << "40 s of silence is dead even with the flag set";
  EXPECT_EQ(notices(0), 0u);
}

TEST_F(IdleLoop, AnAnnouncingServerHearsEachChangeButNotTheValueAtConnect) {
  announce();
  // The flag is already set when the connection opens, so the loop starts with it as the known
  // value and reports only what differs from it later.
  set_idle(true);
  sign_in(false);
  start();
  ASSERT_TRUE(wait_first_ping());
  run_for(50ms);
  EXPECT_EQ(notices(0), 0u) << "the value at connect is not reported";

  set_idle(false);
  ASSERT_TRUE(wait_notice(false));
  set_idle(false);  // set again, not changed
  set_idle(true);
  ASSERT_TRUE(wait_notice(true));
  run_for(50ms);
  std::vector<std::string> sent;
  for (const auto& f : frames(0))
    if (f.kind == Frame::Kind::Text && f.data.find("set_idle") != std::string::npos) sent.push_back(f.data);
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"action":"set_idle","idle":false})",
                                            R"({"action":"set_idle","idle":true})"}));
}

TEST_F(IdleLoop, WhileIdleOnlyMoreThan660SecondsOfSilenceIsALoss) {
  announce();
  sign_in(false);
  ws_.answer_pings = false;
  start();
  ASSERT_TRUE(wait_first_ping());
  set_idle(true);
  ASSERT_TRUE(wait_notice(true));
  ASSERT_TRUE(sleeps(5s));
  LogCapture log;
  // The clock hasn't moved since the loop started, so this is the whole silence so far. The next
  // tick brings it to 660 s, which is still allowed, and the one after that to 665 s, which is
  // over the limit.
  clock_->advance(655s);
  ASSERT_TRUE(sleeps(5s));
  clock_->advance(5s);
  ASSERT_TRUE(sleeps(5s));
  run_for(50ms);
  EXPECT_EQ(sockets(), 1u) << "660 s of silence is still alive while idle";
  EXPECT_TRUE(server_.connections()[0].open);
  clock_->advance(5s);
  ASSERT_TRUE(wait_ui([&] { return sockets() == 2; })) << "a lasting connection lost reconnects at once";
  EXPECT_NE(log.text().find("ws: idle connection to " + address() + " went quiet, reconnecting"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("keepalive timed out"), std::string::npos);
  // The new connection takes the flag as it stands without a notice.
  ASSERT_TRUE(wait_ui([&] { return pings(1) >= 1; }));
  run_for(50ms);
  EXPECT_EQ(notices(1), 0u);
}

TEST_F(IdleLoop, WakesAreIgnoredWhileIdleAndTheEndOfIdleIsAWakeWithOneCatchUp) {
  announce();
  sign_in(false);
  ws_.answer_pings = false;
  start();
  ASSERT_TRUE(wait_first_ping());
  // Taken before the flag changes, so that the catch-up at the end of idle can be counted by
  // itself.
  const auto loads = count("GET", "/api/v1/channels/unread");
  set_idle(true);
  ASSERT_TRUE(wait_notice(true));
  session::wake::report_wake();
  run_for(50ms);
  EXPECT_FALSE(s->server.awaiting_wake_answer.peek().contains(address()));
  EXPECT_EQ(pings(0), 1u) << "no wake ping while idle";

  // Moves the clock off the tick. The next tick is due at 5 s; at 2 s that is 3 s away. The wake
  // ping puts it at 7 s, so the later sleeps(5s) can tell a moved tick from one left where it was.
  clock_->advance(2s);
  set_idle(false);
  ASSERT_TRUE(wait_ui([&] { return s->server.awaiting_wake_answer.peek().contains(address()); }));
  ASSERT_TRUE(wait_ui([&] { return pings(0) == 2; }));
  const auto sent = frames(0);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().kind, Frame::Kind::Ping) << "the notice goes first, then the wake ping";
  EXPECT_EQ(sent[sent.size() - 2].data, api::device::idle_message(false));
  ASSERT_TRUE(wait_ui([&] { return count("GET", "/api/v1/channels/unread") == loads + 1; }));
  ASSERT_TRUE(sleeps(5s)) << "the tick moved to 5 s after the wake ping";
  clock_->advance(4999ms);
  run_for(50ms);
  EXPECT_EQ(sockets(), 1u);
  EXPECT_EQ(count("GET", "/api/v1/channels/unread"), loads + 1) << "one catch-up";
  clock_->advance(1ms);
  ASSERT_TRUE(wait_ui([&] { return sockets() == 2; })) << "no answer within 5 s is stale";
}

TEST_F(IdleLoop, AnAnswerAfterIdleEndsKeepsTheConnection) {
  announce();
  sign_in(false);
  start();
  ASSERT_TRUE(wait_first_ping());
  set_idle(true);
  ASSERT_TRUE(wait_notice(true));
  set_idle(false);
  // The first ping came at connecting, the second is the wake ping. Pings are answered in this
  // test, so the pong has to end the wait for an answer.
  ASSERT_TRUE(wait_ui([&] { return pings(0) == 2; }));
  ASSERT_TRUE(wait_ui([&] { return !s->server.awaiting_wake_answer.peek().contains(address()); }))
      << "the pong answers";
  // Goes to the moment at which a wake without an answer would be taken for a dead link; the
  // single socket shows that the pong was accepted.
  clock_->advance(5s);
  run_for(50ms);
  EXPECT_EQ(sockets(), 1u);
}

}  // namespace
}  // namespace kestrune::testing
