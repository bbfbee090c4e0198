// Joining voice through the state: the join that waits for a confirmed
// connection, the start of a session with the state's queues and mirrors,
// the session's events applied to the state, its end (torn down, the resume
// record kept or deleted, the rejoin 2 s later), a stale end and a leave.
// A scripted session stands in for the engine here; the end-to-end test
// against the fake forwarding unit is voice_engine_join_test.cpp.

#include <filesystem>
#include <fstream>
#include <regex>

#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/voice_call.hpp"
#include "state/state_fixture.hpp"
#include "support/file_bytes.hpp"
#include "support/played_sounds.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using Sound = models::notify_sound::Sound;
namespace ev = voice::voice_event;

// Whole seconds, rounded down, as the resume record stores them. The fake clock moves only when
// told to, so records can be compared for equality.
std::uint64_t wall_secs(const rt::FakeClock& clock) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count());
}

// Replaces the engine's starter with one that only keeps the inputs it was given. A test then
// plays the session: it sends events through started[n].events, reads what the state sent from qa,
// and moves clock_ to let time pass.
class VoiceJoinTest : public StateTest {
 protected:
  VoiceJoinTest() {
    sign_in_two_servers();
    engines().starters.voice = [this](voice::SessionInputs in) { started.push_back(std::move(in)); };
  }

  // Server "a" confirmed up, with its socket queue.
  void connect_a() {
    // Gives the state a sender for "a", but that alone does not make the server usable: the
    // Connected status below is needed too, or the join is queued and started stays empty.
    connect("a", qa);
    s->server.conn_statuses.write()->insert_or_assign("a", state::ConnStatus::Connected);
  }
  void join(bool resume = false) {
    engine_control::join_voice(s, "a", "Server A", "v1", "Lounge", resume);
    settle();
  }
  // What the scripted session sends to the interface.
  void emit(voice::VoiceSessionEvent event, std::size_t session = 0) {
    // Guards the index, since a queued join leaves started empty. It returns from this helper
    // only, so the test itself continues.
    ASSERT_LT(session, started.size());
    // The event only enters a queue here. The state's own task applies it, and settle() lets that
    // task run before the caller looks.
    started[session].events.send(std::move(event));
    settle();
  }
  // The file once its writer has made the changes asked for so far.
  [[nodiscard]] std::filesystem::path resume_file() const {
    (void)state::voice_resume::flush();
    return dir_ / "voice_resume.json";
  }
  [[nodiscard]] nlohmann::json resume_json() const {
    return nlohmann::json::parse(testing::read_file(resume_file()));
  }
  // Empties the queue, so each call shows only what was sent since the last one. Tests call it and
  // drop the result to clear the messages of the join.
  [[nodiscard]] std::vector<std::string> sent() { return qa.drain(); }

  SocketQueue qa;
  PlayedSounds played{s};
  std::vector<voice::SessionInputs> started;
};

TEST_F(VoiceJoinTest, AJoinWaitsWhileTheServerIsNotConfirmedUp) {
  struct Case {
    const char* what;
    std::optional<state::ConnStatus> status;
    bool sender;
    bool awaiting_wake;
  };
  // Each case lacks one of the conditions for a usable connection: a Connected status, a socket
  // sender, and no wake-up check still open.
  const Case cases[] = {
      {"no status", std::nullopt, true, false},
      {"reconnecting", state::ConnStatus::Reconnecting, true, false},
      {"no socket sender", state::ConnStatus::Connected, false, false},
      {"woke, no answer yet", state::ConnStatus::Connected, true, true},
  };
  for (const auto& c : cases) {
    // All three are cleared first, because a sender or status left by the case before would hide
    // what this one lacks.
    s->server.conn_statuses.set({});
    s->server.ws_tx_by_server.set({});
    s->server.awaiting_wake_answer.set({});
    if (c.status) s->server.conn_statuses.write()->insert_or_assign("a", *c.status);
    if (c.sender) connect("a", qa);
    if (c.awaiting_wake) s->server.awaiting_wake_answer.set({"a"});
    // Makes the first flag of the expected record true while the second stays false, so swapped
    // mute and deafen flags would be noticed.
    s->voice.self_muted.set(true);
    LogCapture log;
    join();
    EXPECT_NE(log.text().find("voice: a isn't confirmed connected yet, queueing the join"), std::string::npos)
        << c.what;
    // The last flag is true because the user asked for this join: join() passes resume as false.
    EXPECT_EQ(s->voice.voice_resume.peek(),
              (state::voice_resume::VoiceResume{"a", "v1", "Lounge", "Server A", true, false,
                                                wall_secs(*clock_), true}))
        << c.what;
    EXPECT_TRUE(started.empty()) << c.what;
    EXPECT_FALSE(s->voice.voice_channel.peek()) << c.what;
    EXPECT_FALSE(s->voice.voice_session_id.peek()) << c.what;
    EXPECT_TRUE(played.all().empty()) << c.what;
    // A waiting join is held in memory only; the file is written once a session has started.
    EXPECT_FALSE(std::filesystem::exists(resume_file())) << c.what;
  }
  // An automatic rejoin stays automatic; the last queued join wins.
  engine_control::join_voice(s, "a", "Server A", "v2", "Games", true);
  // The server is still waiting for its wake-up answer from the last case, so this join was queued
  // as well and replaced the record for "v1". It was made with resume true, which gives deliberate
  // false.
  EXPECT_EQ(s->voice.voice_resume.peek()->channel_id, "v2");
  EXPECT_FALSE(s->voice.voice_resume.peek()->deliberate);
}

TEST_F(VoiceJoinTest, AUsableJoinStartsTheSessionWithTheStatesQueuesAndMirrors) {
  connect_a();
  // Stands in for a running microphone test: the state holds the sending end, and the test keeps
  // the receiving end to see whether the stop arrives.
  auto [mic_stop_tx, mic_stop_rx] = rt::oneshot();
  engine_control::audio(s).mic_test_stop = std::move(mic_stop_tx);
  join();
  EXPECT_TRUE(mic_stop_rx.try_recv()) << "a running microphone test is stopped";
  ASSERT_EQ(started.size(), 1u);
  // A reference into the vector, valid only while no further session starts, since push_back may
  // move the elements.
  auto& in = started[0];
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(
      in.session_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << in.session_id;
  EXPECT_EQ(in.channel_id, "v1");
  EXPECT_EQ(in.user_id, "me");
  EXPECT_FALSE(in.resume);
  // The same shared objects, not copies.
  EXPECT_EQ(in.muted, s->voice.self_muted.mirror());
  EXPECT_EQ(in.deafened, s->voice.self_deafened.mirror());
  EXPECT_EQ(in.ptt, engine_control::audio(s).ptt);
  EXPECT_EQ(in.gains, s->voice.user_volumes.mirror());
  EXPECT_EQ(in.soundboard_volume, s->voice.soundboard_volume.mirror());
  EXPECT_EQ(in.processing, engine_control::audio(s).processing);
  EXPECT_EQ(in.input_volume, engine_control::audio(s).input_volume);
  EXPECT_EQ(in.output_volume, engine_control::audio(s).output_volume);
  EXPECT_EQ(in.input_level, engine_control::audio(s).input_level_db);
  // The queues lead where they should: the server's socket, the inbox the
  // event socket fills, the stop and the settings sent while in voice.
  ASSERT_TRUE(in.outgoing);
  in.outgoing->send("hello");
  EXPECT_EQ(sent(), std::vector<std::string>{"hello"});
  {
    // The mutex guards the inbox map. The braces release it before the test calls back into the
    // voice code.
    std::lock_guard lock(engine_control::audio(s).media_sessions->mutex);
    ASSERT_TRUE(engine_control::audio(s).media_sessions->inboxes.contains(in.session_id));
    engine_control::audio(s).media_sessions->inboxes.at(in.session_id).send(nlohmann::json{{"x", 1}});
  }
  EXPECT_EQ(in.inbox.try_recv(), (nlohmann::json{{"x", 1}}));
  ASSERT_TRUE(engine_control::audio(s).settings_tx);
  models::AudioSettings changed;
  changed.input_volume = 0.25f;
  // Sent after the start, so receiving it shows that a running session learns of changed settings
  // without a new join.
  engine_control::audio(s).settings_tx->send(changed);
  EXPECT_EQ(in.settings.try_recv(), changed);
  // The voice state, the saved record and the join sound.
  EXPECT_EQ(s->voice.voice_session_id.peek(), in.session_id);
  EXPECT_EQ(s->voice.voice_channel.peek(), "v1");
  EXPECT_EQ(s->voice.voice_server.peek(), "a");
  EXPECT_EQ(s->voice.voice_channel_name.peek(), "Lounge");
  EXPECT_EQ(s->voice.voice_server_name.peek(), "Server A");
  const auto saved = resume_json();
  EXPECT_EQ(saved["address"], "a");
  EXPECT_EQ(saved["channel_id"], "v1");
  // The user did ask for this join, yet the saved flag is false: only a join still waiting for its
  // connection is stored as deliberate. A rejoin from this file is thus an automatic one.
  EXPECT_EQ(saved["deliberate"], false);
  EXPECT_EQ(played.count(Sound::self_join), 1);
  // The inputs belong to started, so the stop can still be read after the state has let go of the
  // session.
  engine_control::end_voice_session(s);
  EXPECT_TRUE(in.stop.try_recv());
}

TEST_F(VoiceJoinTest, AServerWithoutASavedSignInStillJoinsWithAnEmptyOwnId) {
  // The entry is added without sign-in data, so there is no own user id to pass on. The join goes
  // ahead with an empty one instead of being refused.
  s->server.servers.write()->push_back(entry("c"));
  connect("c", qa);
  s->server.conn_statuses.write()->insert_or_assign("c", state::ConnStatus::Connected);
  engine_control::join_voice(s, "c", "Server C", "v1", "Lounge", true);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].user_id, "");
  EXPECT_TRUE(started[0].resume);
}

TEST_F(VoiceJoinTest, SessionEventsReachTheState) {
  connect_a();
  join();
  emit(ev::Speaking{true, "u1"});
  emit(ev::Speaking{true, "u1"});
  emit(ev::Speaking{false, "u2"});  // not speaking: nothing to remove
  EXPECT_EQ(s->voice.speaking_users.peek(), std::set<std::string>{"u1"});
  emit(ev::Speaking{false, "u1"});
  EXPECT_TRUE(s->voice.speaking_users.peek().empty());

  emit(ev::VideoStream{"u1", "p1", "First", std::nullopt, std::nullopt});
  // The same producer again replaces its entry, so "First" is gone and the later title and label
  // stay.
  emit(ev::VideoStream{"u1", "p1", "Second", "Screen 1", std::nullopt});
  EXPECT_EQ(s->streams.live_streams.peek().at("p1"),
            (models::StreamInfo{"Second", "Screen 1", std::nullopt}));
  // The map holds one video producer per user, so p2 takes the place of p1 for u1.
  emit(ev::VideoStream{"u1", "p2", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(s->streams.video_producers.peek(), (std::map<std::string, std::string>{{"u1", "p2"}}));
  // Sound shared with a stream has a map of its own, so "pa" leaves the video producer of the same
  // user alone.
  emit(ev::ShareAudio{"u1", "pa"});
  EXPECT_EQ(s->streams.stream_producers.peek(), (std::map<std::string, std::string>{{"u1", "pa"}}));
  // A listen party fills two places: the host's producer id, and a stream entry under that id
  // which carries the title.
  emit(ev::ListenParty{"u3", "p3", "Tunes", std::nullopt, std::nullopt});
  EXPECT_EQ(s->streams.listen_hosts.peek(), (std::map<std::string, std::string>{{"u3", "p3"}}));
  EXPECT_EQ(s->streams.live_streams.peek().at("p3").title, "Tunes");
  models::VoiceNetStats stats;
  stats.rtt_ms = 42;
  stats.send_packets = 7;
  emit(ev::Stats{stats});
  EXPECT_EQ(s->voice.voice_net_stats.peek(), stats);
}

TEST_F(VoiceJoinTest, AnUnexpectedEndTearsDownAndRejoinsOnlyALongCall) {
  struct Case {
    const char* what;
    std::chrono::seconds lasted;
    bool connected_later;
    bool kept;     // the record is saved and held for a rejoin
    bool rejoins;  // 2 s later a new session starts, as a resume
  };
  // The limit for a rejoin lies above 14.9 s and at or below 20 s. The last case separates keeping
  // the record from using it: the call was long enough, but the server is gone when the 2 s are
  // over.
  const Case cases[] = {
      {"5 s", 5s, true, false, false},
      {"14.9 s", 14s, true, false, false},
      {"20 s", 20s, true, true, true},
      {"20 s, server down 2 s later", 20s, false, true, false},
  };
  for (const auto& c : cases) {
    // Sessions, sounds and the record are reset so that each count below starts at this case. A
    // record kept by an earlier case would otherwise look like one kept by this one.
    started.clear();
    played.clear();
    s->voice.voice_resume.set(std::nullopt);
    connect_a();
    join();
    emit(ev::Speaking{true, "u1"});
    emit(ev::VideoStream{"u1", "p1", std::nullopt, std::nullopt, std::nullopt});
    clock_->advance(c.lasted);
    // The field holds whole seconds, so the missing 0.9 s of the 14.9 s case is added here.
    if (c.lasted == 14s) clock_->advance(900ms);
    (void)sent();
    const std::string session_id = started[0].session_id;
    emit(ev::Ended{"v1", std::nullopt});
    // Exactly one message: the server is told that we left, even though the session ended by
    // itself.
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"action":"leave_voice","channel_id":"v1"})"}) << c.what;
    EXPECT_FALSE(s->voice.voice_channel.peek()) << c.what;
    EXPECT_FALSE(s->voice.voice_session_id.peek()) << c.what;
    EXPECT_FALSE(s->voice.voice_server.peek()) << c.what;
    EXPECT_TRUE(s->voice.speaking_users.peek().empty()) << c.what;
    EXPECT_TRUE(s->streams.video_producers.peek().empty()) << c.what;
    EXPECT_TRUE(s->streams.live_streams.peek().empty()) << c.what;
    EXPECT_FALSE(engine_control::audio(s).media_sessions->inboxes.contains(session_id)) << c.what;
    EXPECT_EQ(played.count(Sound::self_leave), 1) << c.what;
    // The join had already saved the record, so after a short call the file must be deleted, not
    // merely left unwritten.
    EXPECT_EQ(std::filesystem::exists(resume_file()), c.kept) << c.what;
    EXPECT_EQ(s->voice.voice_resume.peek().has_value(), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(resume_json()["deliberate"], false) << c.what;
      EXPECT_EQ(s->voice.voice_resume.peek()->channel_id, "v1") << c.what;
    }
    // The connection drops after the end but before the rejoin is due, so the status must be read
    // when the delay is over, not when the call ends.
    if (!c.connected_later)
      s->server.conn_statuses.write()->insert_or_assign("a", state::ConnStatus::Reconnecting);
    // Two steps, 1900 ms and 100 ms, pin the delay from both sides: nothing may start at 1.9 s,
    // and the rejoin must be there at 2.0 s.
    clock_->advance(1900ms);
    EXPECT_EQ(started.size(), 1u) << c.what << ": not before 2 s";
    clock_->advance(100ms);
    ASSERT_EQ(started.size(), c.rejoins ? 2u : 1u) << c.what;
    if (c.rejoins) {
      EXPECT_TRUE(started[1].resume) << c.what;
      EXPECT_EQ(s->voice.voice_channel.peek(), "v1") << c.what;
      // One sound from the first join and one from the rejoin, which is as audible as a join by
      // hand.
      EXPECT_EQ(played.count(Sound::self_join), 2) << c.what;
      // Ends the new call so that the next case does not begin in the middle of it.
      engine_control::leave_voice(s);
    }
  }
}

TEST_F(VoiceJoinTest, AStaleEndOnlyUnregistersItsSession) {
  connect_a();
  join();
  const std::string session_id = started[0].session_id;
  // Only the shown channel changes; the session for "v1" is still the one registered. Its end then
  // names a channel that is no longer current, and this mismatch makes it stale.
  s->voice.voice_channel.set("v2");  // the user moved on meanwhile
  (void)sent();
  played.clear();
  emit(ev::Ended{"v1", std::nullopt});
  // The inbox goes even for a stale end, or the map would keep an entry whose session is over.
  // Nothing else is touched: no leave message, no sound, and the server stays set.
  EXPECT_FALSE(engine_control::audio(s).media_sessions->inboxes.contains(session_id));
  EXPECT_EQ(s->voice.voice_channel.peek(), "v2");
  EXPECT_EQ(s->voice.voice_server.peek(), "a");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(played.all().empty());
}

TEST_F(VoiceJoinTest, LeavingCancelsTheTaskSoTheSessionsLastEventsChangeNothing) {
  connect_a();
  join();
  // Longer than the 20 s after which an unexpected end leads to a rejoin, so a missing rejoin
  // below is due to the leave and not to a short call.
  clock_->advance(30s);
  engine_control::leave_voice(s);
  EXPECT_EQ(played.count(Sound::self_leave), 1);
  EXPECT_FALSE(std::filesystem::exists(resume_file()));
  (void)sent();
  // The stopped session still reports; nobody applies it.
  started[0].events.send(ev::Speaking{true, "u1"});
  started[0].events.send(ev::Ended{"v1", std::nullopt});
  // Lets any task still listening take both events, and goes well past the 2 s after which a
  // rejoin would start.
  clock_->advance(5s);
  EXPECT_TRUE(s->voice.speaking_users.peek().empty());
  // Still the one sound of the leave itself; the late end must not play it again.
  EXPECT_EQ(played.count(Sound::self_leave), 1);
  EXPECT_FALSE(std::filesystem::exists(resume_file()));
  EXPECT_FALSE(s->voice.voice_resume.peek());
  EXPECT_TRUE(sent().empty());
}

TEST_F(VoiceJoinTest, AQueueClosedWithoutAnEndLeavesTheVoiceStateForTheUser) {
  connect_a();
  join();
  // Destroying the inputs drops the event sender, so the state's task sees a closed queue without
  // an Ended event before it.
  started.clear();  // the thread never ran a session: its event queue closes
  settle();
  // Only Ended tears a call down. With a closed queue alone the channel stays shown and no leave
  // sound is played, so it is up to the user to leave.
  EXPECT_EQ(s->voice.voice_channel.peek(), "v1");
  EXPECT_EQ(played.count(Sound::self_leave), 0);
}

}  // namespace
}  // namespace kestrune::testing
