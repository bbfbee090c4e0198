// Joining voice through the state with the real voice engine, fake audio
// devices and the fake forwarding unit: the event socket is bridged to the
// state as the connection does it (outgoing queue out, every text frame
// through the frame router), so the engine's signalling, its events and the
// state's reaction to them are the program's own. Runs on the real clock: the
// engine's waits and media timers must move by themselves.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/voice_call.hpp"
#include "events/route.hpp"
#include "net/websocket.hpp"
#include "rt/runtime.hpp"
#include "rt/session_thread.hpp"
#include "session/ws_socket.hpp"
#include "state/app_state.hpp"
#include "state/state_fixture.hpp"
#include "support/fake_audio.hpp"
#include "support/fake_sfu.hpp"
#include "support/own_engines.hpp"
#include "support/played_sounds.hpp"
#include "ui/headless.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using Sound = models::notify_sound::Sound;

rt::Task<void> read_frames(std::shared_ptr<session::Socket> socket, std::string address, state::AppState s) {
  while (auto frame = co_await socket->next())
    if (frame->kind == session::Frame::Kind::Text) events::route_text(frame->data, address, s);
}
rt::Task<void> write_frames(std::shared_ptr<session::Socket> socket, rt::Receiver<std::string> out) {
  while (auto text = co_await out.recv()) co_await socket->send_text(std::move(*text));
}

class VoiceEngineJoinTest : public ::testing::Test {
 protected:
  VoiceEngineJoinTest() {
    mic->run_in_real_time(
        [](std::uint64_t f) { return 0.4f * static_cast<float>(std::sin(2 * M_PI * 440 * f / 48000)); });
    speakers->run_in_real_time();
    // The tone must reach the speaking detector unchanged.
    engine_control::audio(s).processing->values.noise_suppression = false;
    engine_control::audio(s).processing->values.agc_enabled = false;
    engine_control::audio(s).processing->values.vad_gate = false;
    models::AudioSettings audio;
    audio.input_device = "Mic";
    audio.output_device = "Speakers";
    s->voice.audio_settings.set(audio);
    s->server.servers.set({entry(address, auth("me"))});
    s->server.active_server.set(address);
    auto [out_tx, out_rx] = rt::unbounded<std::string>();
    auto request = net::make_ws_request("ws://" + address + "/ws");
    EXPECT_TRUE(request);
    auto socket = rt::block_on_ui(session::open(std::move(*request), net::WsConnector{}));
    EXPECT_TRUE(socket) << socket.error().text;
    auto shared = std::make_shared<session::Socket>(std::move(*socket));
    io.push_back(rt::spawn(read_frames(shared, address, s)));
    io.push_back(rt::spawn(write_frames(shared, std::move(out_rx))));
    s->server.ws_tx_by_server.write()->insert_or_assign(address, out_tx);
    s->server.ws_tx.set(out_tx);
    s->server.conn_statuses.write()->insert_or_assign(address, state::ConnStatus::Connected);
  }
  ~VoiceEngineJoinTest() override {
    engine_control::leave_voice(s);
    sessions.clear();  // stops and joins every session thread still running
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return rt::run_ui_until(
        [&] {
          dom_.settle();
          return done();
        },
        limit);
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_;
  ui::HeadlessDom dom_;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeAudioDevice> mic = host->add("Mic", true, false, {1, 48000});
  std::shared_ptr<FakeAudioDevice> speakers = host->add("Speakers", false, true, {2, 48000});
  FakeServer server{FakeServer::Options::plain()};
  FakeSfu sfu{server};
  std::string address = server.address();
  state::AppState s = [this] {
    ui::Scope::Enter root(dom_.runtime().root_scope());
    return state::AppState::create(true);
  }();
  engine_control::EnginesAttached engines_ = own_engines(s);
  bool fake_audio = [this] {
    engine_control::audio(s).system.host = host;
    return true;
  }();
  PlayedSounds played{s};
  // The engine's own runner on a joinable thread, so no session outlives the test.
  std::vector<std::unique_ptr<rt::SessionThread>> sessions;
  bool use_engine = [this] {
    engines_.engines().starters.voice = [this](voice::SessionInputs in) {
      sessions.push_back(
          std::make_unique<rt::SessionThread>("voice-session", voice::run_voice(std::move(in))));
    };
    return true;
  }();
  std::vector<rt::JoinHandle<void>> io;
};

TEST_F(VoiceEngineJoinTest, AJoinReachesTheForwardingUnitAndTheSessionsEventsReachTheState) {
  engine_control::join_voice(s, address, "Server", "c1", "Lounge", false);
  EXPECT_EQ(played.count(Sound::self_join), 1);
  ASSERT_EQ(sessions.size(), 1u);
  // Our own tone makes us speak, and the call's statistics arrive, counting
  // what the microphone sent through the forwarding unit's transport.
  ASSERT_TRUE(until([&] {
    const auto& stats = s->voice.voice_net_stats.peek();
    return s->voice.speaking_users.peek().contains("me") && stats && stats->send_packets > 0;
  })) << "speaking "
      << s->voice.speaking_users.peek().size();
  EXPECT_TRUE(until([&] { return sfu.connected_transports() > 0; }));
  EXPECT_TRUE(state::voice_resume::flush());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "voice_resume.json"));

  // Leaving stops the session: its thread ends and nothing of it stays.
  engine_control::leave_voice(s);
  ASSERT_TRUE(until([&] { return sessions[0]->finished(); }));
  dom_.settle();
  EXPECT_FALSE(s->voice.voice_channel.peek());
  EXPECT_TRUE(s->voice.speaking_users.peek().empty());
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.empty());
  EXPECT_EQ(played.count(Sound::self_leave), 1);
  EXPECT_TRUE(state::voice_resume::flush());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "voice_resume.json"));
}

TEST_F(VoiceEngineJoinTest, ARefusedJoinEndsTheCallWithoutARejoin) {
  sfu.fail_next("join_voice", "channel is full");
  LogCapture log;
  engine_control::join_voice(s, address, "Server", "c1", "Lounge", false);
  ASSERT_TRUE(until([&] { return !s->voice.voice_channel.peek(); }));
  EXPECT_NE(log.text().find("voice session: "), std::string::npos) << log.text();
  EXPECT_EQ(played.count(Sound::self_leave), 1);
  EXPECT_FALSE(s->voice.voice_server.peek());
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.empty());
  EXPECT_FALSE(s->voice.voice_resume.peek()) << "a call that ended at once is not rejoined";
  EXPECT_TRUE(state::voice_resume::flush());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "voice_resume.json"));
}

// A device that cannot be opened ends the join with a sentence naming it;
// the device layer's text stays in the log.
TEST_F(VoiceEngineJoinTest, ADeviceThatCannotOpenIsNamedInWords) {
  struct Case {
    bool input;
    const char* notice;
  };
  const std::string detail = "snd_pcm_open default: No such file or directory";
  // The channel's name sits between the isolate marks U+2068 and U+2069.
  for (const Case c : {Case{true, "Cannot join \u2068Lounge\u2069: no microphone could be opened"},
                       Case{false, "Cannot join \u2068Lounge\u2069: no speaker could be opened"}}) {
    mic->fail_open(c.input ? std::optional(detail) : std::nullopt);
    speakers->fail_open(c.input ? std::nullopt : std::optional(detail));
    s->desktop.notice.set(std::nullopt);
    LogCapture log;
    engine_control::join_voice(s, address, "Server", "c1", "Lounge", false);
    ASSERT_TRUE(until([&] { return !s->voice.voice_channel.peek(); })) << c.notice;
    EXPECT_EQ(s->desktop.notice.peek(), std::optional<std::string>(c.notice));
    EXPECT_NE(log.text().find(detail), std::string::npos) << log.text();
  }
}

TEST_F(VoiceEngineJoinTest, AResumeRecordRejoinsThroughTheEngine) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(rt::clock()->wall_now().time_since_epoch()).count();
  s->voice.voice_resume.set(state::voice_resume::VoiceResume{address, "c1", "Lounge", "Server", false, false,
                                                             static_cast<std::uint64_t>(now), false});
  engine_control::resume_voice(s, address);
  EXPECT_FALSE(s->voice.voice_resume.peek());
  EXPECT_EQ(s->voice.voice_channel.peek(), "c1");
  ASSERT_TRUE(until([&] { return s->voice.speaking_users.peek().contains("me"); }));
}

}  // namespace
}  // namespace kestrune::testing
