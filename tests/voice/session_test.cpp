// Two voice sessions in one process, each on its own "voice-session" thread
// with fake audio devices, joined through the fake forwarding unit: a 1 kHz
// tone captured by one plays out of the other (both ways: one consume at the
// join, the other in the media loop), mute silences it, "peer_left"
// drops the peer, and a session whose server goes away ends with `Ended`.
// Also the join's failures: an SFU error reply and a reply that never comes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "net/websocket.hpp"
#include "rt/runtime.hpp"
#include "rt/session_thread.hpp"
#include "session/ws_socket.hpp"
#include "support/fake_audio.hpp"
#include "support/fake_sfu.hpp"
#include "support/tone.hpp"
#include "voice/session.hpp"

namespace kestrune::voice {
namespace {

using testing::rms;
using testing::tone_share;

using namespace std::chrono_literals;
using Json = nlohmann::json;

rt::Task<void> read_frames(std::shared_ptr<session::Socket> socket,
                           std::shared_ptr<std::optional<rt::Sender<Json>>> inbox,
                           std::shared_ptr<std::optional<rt::OneshotSender<>>> stop) {
  while (auto frame = co_await socket->next())
    if (frame->kind == session::Frame::Kind::Text && *inbox)
      (*inbox)->send(Json::parse(frame->data, nullptr, false));
  // The server connection is gone: as the application does, end the call.
  inbox->reset();
  if (*stop) (*stop)->send();
}
rt::Task<void> write_frames(std::shared_ptr<session::Socket> socket, rt::Receiver<std::string> out) {
  while (auto text = co_await out.recv()) co_await socket->send_text(std::move(*text));
}

// One member: devices, the server connection and the session on its thread.
struct Member {
  std::string name;
  std::shared_ptr<testing::FakeAudioDevice> mic, speakers;
  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> deafened = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::optional<rt::Sender<Json>>> inbox =
      std::make_shared<std::optional<rt::Sender<Json>>>();
  std::shared_ptr<std::optional<rt::OneshotSender<>>> stop =
      std::make_shared<std::optional<rt::OneshotSender<>>>();
  std::optional<rt::Receiver<VoiceSessionEvent>> events;
  std::vector<VoiceSessionEvent> seen;
  std::vector<rt::JoinHandle<void>> io;
  std::unique_ptr<rt::SessionThread> thread;
  std::optional<rt::Sender<models::AudioSettings>> settings;

  void collect() {
    while (auto e = events->try_recv()) seen.push_back(std::move(*e));
  }
  template <class E>
  std::vector<E> of() {
    collect();
    std::vector<E> out;
    for (auto& e : seen)
      if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
  }
};

struct VoiceCall : ::testing::Test {
  rt::Runtime runtime;
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  std::unique_ptr<testing::FakeServer> server =
      std::make_unique<testing::FakeServer>(testing::FakeServer::Options::plain());
  std::unique_ptr<testing::FakeSfu> sfu = std::make_unique<testing::FakeSfu>(*server);
  std::shared_ptr<media::ProcessingMirror> processing = std::make_shared<media::ProcessingMirror>();

  VoiceCall() {
    // The tone must survive: no suppressor, gain control or gate reshaping it.
    processing->values.noise_suppression = false;
    processing->values.agc_enabled = false;
    processing->values.vad_gate = false;
  }
  ~VoiceCall() override {
    for (auto* m : {&a, &b}) {
      if (*m->stop) (*m->stop)->send();
      m->thread.reset();
    }
  }

  Member a{.name = "a"}, b{.name = "b"};

  void start(Member& m, std::function<float(std::uint64_t)> signal,
             std::chrono::milliseconds wait_limit = 10s) {
    m.mic = host->add("Mic " + m.name, true, false, {1, 48000});
    m.speakers = host->add("Speakers " + m.name, false, true, {2, 48000});
    m.mic->run_in_real_time(std::move(signal));
    m.speakers->run_in_real_time();
    auto [inbox_tx, inbox_rx] = rt::unbounded<Json>();
    auto [stop_tx, stop_rx] = rt::oneshot<>();
    auto [events_tx, events_rx] = rt::unbounded<VoiceSessionEvent>();
    auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
    auto [out_tx, out_rx] = rt::unbounded<std::string>();
    m.inbox->emplace(std::move(inbox_tx));
    m.stop->emplace(std::move(stop_tx));
    m.events.emplace(std::move(events_rx));
    m.settings.emplace(std::move(settings_tx));
    auto request = net::make_ws_request("ws://" + server->address() + "/ws");
    ASSERT_TRUE(request);
    auto socket = rt::block_on_ui(session::open(std::move(*request), net::WsConnector{}));
    ASSERT_TRUE(socket) << socket.error().text;
    auto shared = std::make_shared<session::Socket>(std::move(*socket));
    m.io.push_back(rt::spawn(read_frames(shared, m.inbox, m.stop)));
    m.io.push_back(rt::spawn(write_frames(shared, std::move(out_rx))));
    models::AudioSettings audio;
    audio.input_device = "Mic " + m.name;
    audio.output_device = "Speakers " + m.name;
    SessionInputs inputs{.outgoing = std::move(out_tx),
                         .inbox = std::move(inbox_rx),
                         .stop = std::move(stop_rx),
                         .events = std::move(events_tx),
                         .session_id = "session-" + m.name,
                         .channel_id = "c1",
                         .user_id = "me-" + m.name,
                         .resume = false,
                         .audio = audio,
                         .settings = std::move(settings_rx),
                         .muted = m.muted,
                         .deafened = m.deafened,
                         .ptt = std::make_shared<media::PttGate>(),
                         .gains = std::make_shared<models::UserGains>(),
                         .soundboard_volume = std::make_shared<rt::AtomicF32>(0.35f),
                         .processing = processing,
                         .input_volume = std::make_shared<rt::AtomicF32>(1.0f),
                         .input_level = std::make_shared<rt::AtomicF32>(0.0f),
                         .output_volume = std::make_shared<rt::AtomicF32>(1.0f),
                         .audio_system = {.host = host},
                         .wait_limit = wait_limit};
    m.thread = std::make_unique<rt::SessionThread>("voice-session", run_voice(std::move(inputs)));
  }
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return rt::run_ui_until(done, limit);
  }
  // What `m`'s speakers play over the next `span`.
  std::vector<float> listen(Member& m, std::chrono::milliseconds span) {
    m.speakers->clear_recorded();
    wait([] { return false; }, span);
    return m.speakers->recorded();
  }
  static std::function<float(std::uint64_t)> tone(double hz) {
    return [hz](std::uint64_t f) { return 0.4f * static_cast<float>(std::sin(2 * M_PI * hz * f / 48000)); };
  }
};

TEST_F(VoiceCall, AToneCrossesTheCallMuteSilencesItAndPeerLeftDropsThePeer) {
  start(a, tone(1000));
  start(b, tone(600));
  // B hears A: the tone appears on B's speakers and B reports A speaking.
  const auto remote_edges = [](Member& m) {
    auto edges = m.of<voice_event::Speaking>();
    std::erase_if(edges, [&](const auto& e) { return e.user_id == "me-" + m.name; });
    return edges;
  };
  ASSERT_TRUE(wait([&] { return !remote_edges(b).empty(); }, 15s)) << "no speaking edge at B";
  auto heard = listen(b, 1000ms);
  EXPECT_GT(rms(heard), 0.05);
  EXPECT_GT(tone_share(heard, 1000), 0.5);
  // A heard B through the consume its media loop ran on "new_producer".
  ASSERT_TRUE(wait([&] { return !remote_edges(a).empty(); }, 5s));
  auto back = listen(a, 1000ms);
  EXPECT_GT(tone_share(back, 600), 0.5);
  // The call came up once; A's own speaking and the statistics reached A's user interface.
  EXPECT_EQ(a.of<voice_event::Joined>().size(), 1u);
  EXPECT_FALSE(a.of<voice_event::Stats>().empty());
  auto own = a.of<voice_event::Speaking>();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.front(), (voice_event::Speaking{true, "me-a"}));

  a.muted->store(true);
  wait([] { return false; }, 500ms);
  EXPECT_LT(rms(listen(b, 500ms)), 0.01);
  auto edges = a.of<voice_event::Speaking>();
  std::erase_if(edges, [](const auto& e) { return e.user_id != "me-a"; });
  EXPECT_EQ(edges.back(), (voice_event::Speaking{false, "me-a"}));
  a.muted->store(false);
  wait([] { return false; }, 500ms);
  EXPECT_GT(rms(listen(b, 500ms)), 0.05);

  // The forwarding unit says A left: B drops A's stream and reports A silent.
  const std::string a_id = remote_edges(b).front().user_id;
  sfu->push({{"event", "peer_left"}, {"peer_id", a_id}, {"channel_id", "c1"}});
  ASSERT_TRUE(wait([&] { return remote_edges(b).back() == voice_event::Speaking{false, a_id}; }, 3s));
  wait([] { return false; }, 300ms);
  EXPECT_LT(rms(listen(b, 500ms)), 0.01);
}

// A consume during the call that the forwarding unit never answers: the
// media loop goes on meanwhile (statistics, sending), the consume is given up
// at the time limit, and a stray "error" later ends nothing.
TEST_F(VoiceCall, AConsumeLeftUnansweredHoldsUpNothingAndIsGivenUp) {
  start(a, tone(1000), 6s);
  ASSERT_TRUE(wait([&] { return !a.of<voice_event::Stats>().empty(); }, 15s));
  sfu->ignore_next("consume", 0);  // A's consume of B, which joins next
  start(b, tone(600));
  // Whether `m` has heard another member speak.
  const auto hears_someone = [](Member& m) {
    auto edges = m.of<voice_event::Speaking>();
    return std::ranges::any_of(edges,
                               [&](const auto& e) { return e.speaking && e.user_id != "me-" + m.name; });
  };
  // B consumed A at its join, after producing: so A's consume of B is out by now.
  ASSERT_TRUE(wait([&] { return hears_someone(b); }, 15s)) << "B never heard A";
  const auto stats_before = a.of<voice_event::Stats>().size();
  wait([] { return false; }, 2000ms);
  EXPECT_GE(a.of<voice_event::Stats>().size(), stats_before + 1) << "A's media loop stood still";
  EXPECT_GT(rms(listen(b, 500ms)), 0.05) << "A stopped sending";
  EXPECT_FALSE(hears_someone(a));
  // Past the time limit the consume is dropped; the call goes on.
  wait([] { return false; }, 5000ms);
  sfu->push({{"action", "error"}, {"message", "stray"}});
  wait([] { return false; }, 500ms);
  EXPECT_TRUE(a.of<voice_event::Ended>().empty());
  EXPECT_TRUE(b.of<voice_event::Ended>().empty());
  EXPECT_FALSE(hears_someone(a));
  EXPECT_GT(rms(listen(b, 500ms)), 0.05);
}

TEST_F(VoiceCall, AKilledServerEndsTheSessionWithEnded) {
  start(a, tone(440));
  ASSERT_TRUE(wait([&] { return !a.of<voice_event::Stats>().empty(); }, 15s));
  sfu.reset();
  server.reset();
  ASSERT_TRUE(wait([&] { return !a.of<voice_event::Ended>().empty(); }, 10s));
  const auto ended = a.of<voice_event::Ended>();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].channel_id, "c1");
  EXPECT_TRUE(std::holds_alternative<voice_event::Ended>(a.seen.back()));
}

// Quit stops a session thread as request_stop() does: a call in full flow,
// its devices open, ends within quit's deadline.
TEST_F(VoiceCall, AStopEndsACallInFlowWithinQuitsDeadline) {
  start(a, tone(440));
  ASSERT_TRUE(wait([&] { return !a.of<voice_event::Stats>().empty(); }, 15s));
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  a.thread->request_stop();
  while (!a.thread->finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(a.thread->finished()) << "the call outlived quit's deadline";
  a.thread.reset();
  EXPECT_EQ(a.muted.use_count(), 1) << "the session let go of what it was given";
}

TEST_F(VoiceCall, AnErrorReplyToProduceEndsTheSessionWithEndedAlone) {
  sfu->fail_next("produce", "producer limit reached");
  start(a, tone(440));
  ASSERT_TRUE(wait([&] { return !a.of<voice_event::Ended>().empty(); }, 10s));
  EXPECT_EQ(a.seen, (std::vector<VoiceSessionEvent>{
                        voice_event::Ended{"c1", "expected produced, server error: producer limit reached"}}))
      << "the call never came up";
}

TEST(VoiceJoinTest, AReplyThatNeverComesFailsTheStepAndTheStopSignalCancels) {
  rt::Runtime runtime;
  struct Case {
    bool stop_first;
    std::string error;
    std::optional<std::string> told;  // what the end reports to the user interface
    ErrorKind kind;
    std::optional<std::string> server_error = std::nullopt;  // the server's answer to the join
  };
  for (const Case& c : {Case{false, "timed out waiting for joined_voice",
                             "timed out waiting for joined_voice", ErrorKind::timed_out},
                        Case{true, "voice session cancelled", std::nullopt, ErrorKind::cancelled},
                        // The server's words are no cancel, whatever they say: the user is told.
                        Case{false, "expected joined_voice, server error: join cancelled by the server",
                             "expected joined_voice, server error: join cancelled by the server",
                             ErrorKind::protocol, "join cancelled by the server"}}) {
    auto [inbox_tx, inbox_rx] = rt::unbounded<Json>();
    auto [stop_tx, stop_rx] = rt::oneshot<>();
    auto [events_tx, events_rx] = rt::unbounded<VoiceSessionEvent>();
    auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
    SessionInputs inputs{.inbox = std::move(inbox_rx),
                         .stop = std::move(stop_rx),
                         .events = std::move(events_tx),
                         .session_id = "s",
                         .channel_id = "c9",
                         .settings = std::move(settings_rx),
                         .wait_limit = 200ms};
    if (c.stop_first) stop_tx.send();
    if (c.server_error) inbox_tx.send(Json{{"action", "error"}, {"message", *c.server_error}});
    auto r = rt::block_on_ui(voice_session(inputs));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(r.error().kind(), c.kind);
    // The runner turns any end into exactly one Ended with the channel.
    if (c.server_error) inbox_tx.send(Json{{"action", "error"}, {"message", *c.server_error}});
    rt::block_on_ui(run_voice(std::move(inputs)));
    std::vector<VoiceSessionEvent> seen;
    while (auto e = events_rx.try_recv()) seen.push_back(std::move(*e));
    EXPECT_EQ(seen, (std::vector<VoiceSessionEvent>{voice_event::Ended{"c9", c.told}}));
  }
}

TEST(VoiceJoinTest, ASpawnedSessionIsOwnedUntilItsThreadHasEnded) {
  rt::Runtime runtime;
  auto [inbox_tx, inbox_rx] = rt::unbounded<Json>();
  auto [stop_tx, stop_rx] = rt::oneshot<>();
  auto [events_tx, events_rx] = rt::unbounded<VoiceSessionEvent>();
  auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
  auto muted = std::make_shared<std::atomic<bool>>(false);
  stop_tx.send();
  rt::SessionThreads threads;
  spawn_voice_session(threads, SessionInputs{.inbox = std::move(inbox_rx),
                                             .stop = std::move(stop_rx),
                                             .events = std::move(events_tx),
                                             .session_id = "s",
                                             .channel_id = "c9",
                                             .settings = std::move(settings_rx),
                                             .muted = muted,
                                             .wait_limit = 200ms});
  threads.join_all();
  EXPECT_EQ(muted.use_count(), 1) << "the session and its thread are gone once joined";
  std::vector<VoiceSessionEvent> seen;
  while (auto e = events_rx.try_recv()) seen.push_back(std::move(*e));
  EXPECT_EQ(seen, (std::vector<VoiceSessionEvent>{voice_event::Ended{"c9", std::nullopt}}));
}

}  // namespace
}  // namespace kestrune::voice
