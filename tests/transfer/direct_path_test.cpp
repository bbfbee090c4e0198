// The direct path as two sessions run it: their "file_signal" messages
// crossed in memory as the server forwards them, a STUN responder in each of
// its behaviours, the signal wait while connecting, and what is left of an
// attempt (its sockets, its ICE task) once it has ended.

#include "transfer/quic/direct.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/log.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "support/stun_responder.hpp"
#include "transfer/quic/peer.hpp"

namespace kestrune::transfer::quic {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::StunResponder;
using DirectResult = std::expected<std::optional<proto::Link>, Status>;

// The inodes of the UDP sockets this process has open.
std::set<std::string> udp_inodes() {
  // The tables under /proc list UDP sockets of the whole network namespace, other processes
  // included. The second half therefore keeps only the inodes that also appear among this
  // process's own descriptors.
  std::set<std::string> udp;
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      // The inode is the tenth column. The empty loop reads ten fields over one another, and a
      // shorter line leaves the stream failed, so it is skipped below.
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      if (fields) udp.insert(field);
    }
  }
  std::set<std::string> mine;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (auto* entry = ::readdir(dir)) {
      char target[128] = {};
      auto path = std::string("/proc/self/fd/") + entry->d_name;
      auto n = ::readlink(path.c_str(), target, sizeof target - 1);
      // Entries that are not links, such as "." and "..", make readlink return -1.
      if (n <= 0) continue;
      std::string_view link(target, static_cast<std::size_t>(n));
      if (!link.starts_with("socket:[")) continue;
      // The prefix has 8 characters and the closing bracket 1: "socket:[12345]" is 14 long, so 14
      // - 9 = 5 characters from index 8 give "12345".
      std::string inode(link.substr(8, link.size() - 9));
      if (udp.contains(inode)) mine.insert(inode);
    }
    ::closedir(dir);
  }
  return mine;
}

// One side of the transfer: its session and the ends a test drives.
struct Side {
  // Makes one channel per stream of the session and splits the ends: the session gets those it
  // would use in the program, the members keep the opposite ones. The test can then read what the
  // session sends and feed it events, a limit or a cancel.
  explicit Side(std::string user) {
    auto [out_tx, out_rx] = rt::unbounded<std::string>();
    auto [upd_tx, upd_rx] = rt::unbounded<Update>();
    auto [in_tx, in_rx] = rt::unbounded<Json>();
    auto [limit_tx, limit_rx] = rt::watch<std::uint64_t>(0);
    auto [cancel_tx, cancel_rx] = rt::oneshot<>();
    sent = std::move(out_rx);
    inbox = std::move(in_tx);
    cancel.emplace(std::move(cancel_tx));
    limit.emplace(std::move(limit_tx));
    updates = std::move(upd_rx);
    // No server listens at this address. The direct path uses its host to find the STUN responder,
    // with the port taken from the Acceptance.
    session.emplace(Session{.id = "t-direct",
                            .server = "127.0.0.1:1",
                            .token = user,
                            .peer_id = user == "alice" ? "bob" : "alice",
                            .file_name = "a.bin",
                            .files = std::nullopt,
                            .outgoing = std::move(out_tx),
                            .updates = std::move(upd_tx),
                            .inbox = std::move(in_rx),
                            .limit = std::move(limit_rx),
                            .cancel = std::move(cancel_rx),
                            .direct = {},
                            .open_relay = {}});
  }
  // Delivers a signalling payload as the server's event.
  void deliver(const Json& payload) {
    (void)inbox.send(Json{{"event", "file_signal"}, {"payload", payload}, {"transfer_id", "t-direct"}});
  }

  std::optional<Session> session;
  // The channels made here and in the next members are placeholders, replaced in the constructor
  // body.
  rt::Receiver<std::string> sent{rt::unbounded<std::string>().second};
  rt::Sender<Json> inbox{rt::unbounded<Json>().first};
  rt::Receiver<Update> updates{rt::unbounded<Update>().second};
  std::optional<rt::OneshotSender<>> cancel;
  std::optional<rt::WatchSender<std::uint64_t>> limit;
  std::vector<Json> payloads;  // every "file_signal" payload this side sent
};

// Moves the "file_signal" payloads one side sends to the other, through
// `change` when it is set (a null result drops the payload).
rt::Task<void> forward(Side& from, Side& to, const std::function<Json(const Json&)>& change) {
  for (;;) {
    // Gives nothing once the sending ends are gone, which is how this task finishes.
    auto text = co_await from.sent.recv();
    if (!text) co_return;
    // With exceptions off, bad text gives a discarded value. That is not an object, so the next
    // line skips it like any other action.
    auto action = Json::parse(*text, nullptr, false);
    if (!action.is_object() || action.value("action", "") != "file_signal") continue;
    // Recorded before `change` is applied, so payloads shows what the side really sent even when
    // the other one gets something else or nothing.
    from.payloads.push_back(action["payload"]);
    Json payload = change ? change(action["payload"]) : action["payload"];
    if (!payload.is_null()) to.deliver(payload);
  }
}

// The two sides of one transfer's direct attempt.
struct Attempt {
  Side alice{"alice"};
  Side bob{"bob"};
  std::function<Json(const Json&)> change;
  Acceptance acceptance;  // the attempts refer to it while they run
  // Declared last and so destroyed first, while the sides and `change`, which its tasks hold by
  // reference, still exist.
  rt::Scope scope;

  // Starts both sides at once, with their signals crossed.
  std::pair<rt::JoinHandle<DirectResult>, rt::JoinHandle<DirectResult>> start(DirectPath path,
                                                                              Acceptance accepted) {
    acceptance = accepted;
    scope.spawn(forward(alice, bob, change));
    scope.spawn(forward(bob, alice, change));
    // The flag marks the sending side: alice sends and bob receives.
    auto a = rt::spawn(rt::Runtime::current().ui(), path(*alice.session, acceptance, true));
    auto b = rt::spawn(rt::Runtime::current().ui(), path(*bob.session, acceptance, false));
    return {std::move(a), std::move(b)};
  }
  std::pair<DirectResult, DirectResult> run(DirectPath path, Acceptance acceptance = {}) {
    auto [a, b] = start(std::move(path), acceptance);
    // Both attempts run on the UI thread, so it has to be driven until they end. The 40 s only
    // limit a hang.
    EXPECT_TRUE(rt::run_ui_until([&] { return a.ended() && b.ended(); }, 40s));
    return {a.take(), b.take()};
  }
};

// True when one frame crosses each way.
bool carries(proto::Link& a, proto::Link& b) {
  auto both = [](proto::Link& a, proto::Link& b) -> rt::Task<bool> {
    (void)co_await a.outbound.send("ping");
    // Two layers of optional: the outer one is empty when the 10 s run out, the inner one when the
    // channel has closed. Both must hold a value for the frame to count.
    auto got = co_await rt::timeout(10s, b.inbound.recv());
    (void)co_await b.outbound.send("pong");
    auto back = co_await rt::timeout(10s, a.inbound.recv());
    co_return got&&* got == std::optional<std::string>("ping") &&
        back&&* back == std::optional<std::string>("pong");
  };
  return rt::block_on_ui(both(a, b));
}

// Every candidate pointed at a port where nothing listens: ICE finds no pair.
Json unreachable(const Json& payload) {
  Json changed = payload;
  // Payloads without a "quic" part, such as a request for the relay, pass unchanged.
  if (changed.contains("quic"))
    changed["quic"]["candidates"] = Json::array({"candidate:1 1 udp 2130706431 127.0.0.1 9 typ host"});
  return changed;
}

// Runs the UI thread for `d`.
void pass(rt::Duration d) {
  (void)rt::run_ui_until([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(d));
}

// The attempt ended without an error but also without a link. A cancel or a silent peer gives an
// error instead and does not count here.
bool no_link(const DirectResult& r) { return r.has_value() && !r->has_value(); }

// Counts overlapping matches too, since the search goes on one character after each hit. The log
// phrases used here cannot overlap themselves.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DirectPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Debug lines of the transfer code are collected in log_, where the tests count them. The sink
    // holds log_ by reference, so TearDown installs an empty filter while the fixture's members
    // are still alive.
    base::log::install(base::log::Filter::parse("kestrune_client::transfer=debug").value(),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
  }
  void TearDown() override { base::log::install(base::log::Filter()); }

  std::string log() const { return log_.str(); }

  rt::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  std::ostringstream log_;
};

TEST_F(DirectPathTest, EachStunBehaviourGivesItsCandidatesAndThePathStillLinks) {
  struct Case {
    const char* what;
    StunResponder::Mode mode;
    bool reflexive;  // a server-reflexive candidate is described
    bool answered;   // the query got an answer it took
  };
  // A mapped address equal to the sender's own means no translation: the query is answered, yet
  // there is no extra candidate to describe. Only WrongMapped yields one. Silence and an answer
  // from the wrong port end alike, with a log line and local candidates. On loopback those are
  // enough, so all four cases must link.
  const Case cases[] = {
      {"the sender's own address: no translation", StunResponder::Mode::Normal, false, true},
      {"another mapped address: a public address", StunResponder::Mode::WrongMapped, true, true},
      {"no answer", StunResponder::Mode::Silent, false, false},
      {"an answer from another port is not taken", StunResponder::Mode::WrongPort, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stream is shared by the cases, so without this the counts would add up.
    log_.str("");
    Attempt attempt;
    StunResponder stun(c.mode);
    const auto port = stun.address().port;
    EXPECT_EQ(rt::block_on_ui(stun_addr(attempt.alice.session->server, port)),
              rtc::Address::v4(127, 0, 0, 1, port));

    auto [a, b] = attempt.run(direct_path(), Acceptance{.relay_allowed = true, .stun_port = port});
    ASSERT_TRUE(a && *a) << "the sending side linked";
    ASSERT_TRUE(b && *b) << "the receiving side linked";
    EXPECT_TRUE(carries(**a, **b));

    for (Side* side : {&attempt.alice, &attempt.bob}) {
      ASSERT_FALSE(side->payloads.empty());
      // The first payload is the side's description, with its candidates under "quic".
      const auto& candidates = side->payloads.front()["quic"]["candidates"];
      bool srflx = false;
      for (const auto& line : candidates) {
        const std::string text = line;
        if (text.find(" typ srflx") == std::string::npos) continue;
        srflx = true;
        EXPECT_NE(text.find(" 203.0.113.7 4242 typ srflx raddr 127.0.0.1 rport "), std::string::npos) << text;
      }
      EXPECT_EQ(srflx, c.reflexive);
    }
    const auto text = log();
    // One line from each side makes two. The next check repeats the count with the full address,
    // so together they show that no other public address was logged.
    EXPECT_EQ(count(text, "transfer: public address"), c.reflexive ? 2u : 0u) << text;
    EXPECT_EQ(count(text, "transfer: public address 203.0.113.7:4242"), c.reflexive ? 2u : 0u) << text;
    const auto no_answer =
        "transfer: no STUN answer from 127.0.0.1:" + std::to_string(port) + "; LAN/IPv6 candidates only";
    EXPECT_EQ(count(text, no_answer), c.answered ? 0u : 2u) << text;
    if (!c.answered) {
      // An unanswered query is sent four times by each of the two sides, 4 x 2 = 8. With WrongPort
      // the requests are answered, but from a port the query does not accept, so it goes on as if
      // there were silence.
      EXPECT_EQ(stun.settled_requests(), 8) << "four requests from each side";
    }
    std::vector<rt::Task<void>> ends;
    ends.push_back(proto::finish(std::move(**a)));
    ends.push_back(proto::finish(std::move(**b)));
    rt::block_on_ui(rt::join_all(std::move(ends)));
  }
}

TEST_F(DirectPathTest, IgnoredSignalsWhileConnectingLeaveTheConnectDeadlineAsItWas) {
  Attempt attempt;
  // Set before start() so that the first payload is already altered. Otherwise the two sides would
  // link.
  attempt.change = unreachable;
  const auto start = std::chrono::steady_clock::now();
  auto [a, b] = attempt.start(direct_path({.connect = 3s}), Acceptance{});
  // Bob answers only after hearing the offer, so alice's payloads cannot be empty when front() is
  // used below.
  ASSERT_TRUE(rt::run_ui_until([&] { return !attempt.bob.payloads.empty(); }, 10s)) << "the answer went out";
  while (!a.ended() || !b.ended()) {
    // Signals come every 300 ms. If each one restarted the 3-s limit, the attempts would not end,
    // and this check breaks the loop.
    ASSERT_LT(std::chrono::steady_clock::now() - start, 20s);
    attempt.bob.deliver(attempt.alice.payloads.front());  // a repeated offer
    // A signal of a type that the connecting side ignores.
    attempt.alice.deliver(Json{{"type", "candidate"}});
    // Also lets the attempts make progress, since they run on this thread.
    pass(300ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s) << "the 3-s limit held while signals came";
  // Running out of connect time is not an error: the result is simply no link.
  EXPECT_TRUE(no_link(a.take()));
  EXPECT_TRUE(no_link(b.take()));
}

TEST_F(DirectPathTest, EachIgnoredSignalRestartsTheSignalWaitWhileConnecting) {
  Attempt attempt;
  attempt.change = unreachable;
  // The connect limit of 20 s is kept well above the signal wait of 2 s, so the wait is what ends
  // both attempts.
  auto [a, b] = attempt.start(direct_path({.connect = 20s, .signal_wait = 2s}), Acceptance{});
  ASSERT_TRUE(rt::run_ui_until([&] { return !attempt.bob.payloads.empty(); }, 10s));
  // Bob hears an ignored signal every 400 ms for 4 s; Alice hears nothing.
  for (int i = 0; i < 10; ++i) {
    // Ten signals 400 ms apart cover 4 s, twice the wait. Bob lasts that long only if ignored
    // signals count as signs of life.
    ASSERT_FALSE(b.ended()) << "signal " << i << ": bob's wait was restarted by the one before";
    attempt.bob.deliver(attempt.alice.payloads.front());
    pass(400ms);
  }
  // Alice got her last signal before the loop, so her 2 s ended about halfway through it.
  ASSERT_TRUE(a.ended()) << "alice's wait ran out meanwhile";
  // After the last signal bob's wait runs out in the same way, and both get the same error.
  ASSERT_TRUE(rt::run_ui_until([&] { return b.ended(); }, 10s));
  const auto silent = Status::failed("The other side stopped responding");
  auto alice = a.take();
  auto bob = b.take();
  ASSERT_FALSE(alice);
  EXPECT_EQ(alice.error(), silent);
  ASSERT_FALSE(bob);
  EXPECT_EQ(bob.error(), silent);
}

TEST_F(DirectPathTest, NoSocketOfAnAttemptOutlivesIt) {
  // Four ways for an attempt to end, and each has to release the sockets by its own route.
  enum class End { Deadline, Relay, Cancel, Linked };
  struct Case {
    const char* what;
    End end;
  };
  const Case cases[] = {
      {"the connect ran out of time", End::Deadline},
      {"the other side asked for the relay while connecting", End::Relay},
      {"both users cancelled while connecting", End::Cancel},
      {"linked, then the link finished", End::Linked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The baseline holds whatever was open before. Comparing sets of inodes rather than counts
    // also catches a socket replaced by another.
    const auto before = udp_inodes();
    {
      Attempt attempt;
      // For the first three ends the candidates lead nowhere, so the attempt is still connecting
      // when the end comes. The linked case needs the real ones.
      if (c.end != End::Linked) attempt.change = unreachable;
      // Only the deadline case may run out of time. The others get 20 s, so the relay request or
      // the cancel comes first.
      auto [a, b] = attempt.start(direct_path({.connect = c.end == End::Deadline ? 2s : 20s}), Acceptance{});
      ASSERT_TRUE(rt::run_ui_until([&] { return !attempt.bob.payloads.empty(); }, 10s));
      EXPECT_GT(udp_inodes().size(), before.size()) << "the attempt has its sockets";
      // Time for both sides to take in the signals and be connecting.
      pass(200ms);
      if (c.end == End::Relay) {
        // Delivered straight to both inboxes, past forward(), so `change` does not touch it.
        attempt.alice.deliver(Json{{"type", "relay"}});
        attempt.bob.deliver(Json{{"type", "relay"}});
      }
      if (c.end == End::Cancel) {
        attempt.alice.cancel->send();
        attempt.bob.cancel->send();
      }
      ASSERT_TRUE(rt::run_ui_until([&] { return a.ended() && b.ended(); }, 20s));
      auto alice = a.take();
      auto bob = b.take();
      // The ends differ in their result: a cancel is an error of its own, while a deadline and a
      // relay request both give no link without an error.
      if (c.end == End::Cancel) {
        ASSERT_FALSE(alice);
        EXPECT_EQ(alice.error(), Status::cancelled());
        ASSERT_FALSE(bob);
        EXPECT_EQ(bob.error(), Status::cancelled());
      } else if (c.end == End::Linked) {
        ASSERT_TRUE(alice && *alice && bob && *bob);
        EXPECT_TRUE(carries(**alice, **bob));
        // Without this the final comparison would also pass for a link that had lost its sockets
        // early.
        EXPECT_GT(udp_inodes().size(), before.size()) << "a link keeps its sockets";
        std::vector<rt::Task<void>> ends;
        ends.push_back(proto::finish(std::move(**alice)));
        ends.push_back(proto::finish(std::move(**bob)));
        rt::block_on_ui(rt::join_all(std::move(ends)));
      } else {
        EXPECT_TRUE(no_link(alice));
        EXPECT_TRUE(no_link(bob));
      }
    }
    // Checked after the inner block, when the attempt, its sides and its handles are destroyed.
    EXPECT_EQ(udp_inodes(), before) << "every socket of the attempt is closed, so its ICE task is gone";
  }
}

TEST_F(DirectPathTest, AnAttemptDroppedWhileAskingStunStopsAsking) {
  StunResponder stun(StunResponder::Mode::Silent);
  const auto before = udp_inodes();
  {
    Attempt attempt;
    auto [a, b] = attempt.start(direct_path(), Acceptance{.stun_port = stun.address().port});
    // Waits until requests have really arrived, so the drop falls in the middle of the asking. The
    // silent responder keeps the query from finishing.
    ASSERT_TRUE(rt::run_ui_until([&] { return stun.requests() >= 2; }, 5s));
    a.cancel();
    b.cancel();
  }
  // The UI thread is not driven in between, so the sockets must close within the cancel and the
  // destructors, not in some later turn.
  EXPECT_EQ(udp_inodes(), before) << "the dropped attempts closed their sockets at once";
  // New sockets take the lowest free descriptors, those the attempts held:
  // nothing may go on sending from them.
  int reused[2] = {::socket(AF_INET, SOCK_DGRAM, 0), ::socket(AF_INET, SOCK_DGRAM, 0)};
  const int asked = stun.settled_requests();  // those sent before the drop may still be on their way in
  // Drives the UI thread so that a resend timer left behind would get its chance to fire. A
  // request sent from a reused descriptor would raise the count.
  pass(1800ms);
  EXPECT_EQ(stun.requests(), asked) << "no request left after the attempts were dropped";
  for (int fd : reused) ::close(fd);
}

}  // namespace
}  // namespace kestrune::transfer::quic
