// Mute and deafen, leaving voice, the audio mirrors, the microphone test,
// per-member playback and the voice resume.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/voice_call.hpp"
#include "media/mic_test.hpp"
#include "state/state_fixture.hpp"
#include "support/fake_audio.hpp"
#include "support/file_bytes.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// Drives the voice calls of engine_control against the fixture's state and compares three results:
// the state's values, the atomics mirrored from them, and the exact JSON queued on qa for server
// "a". Cases that look at messages connect qa first. A drain empties the queue, so the next one
// sees only what was sent in between. The resume file is reached through resume_file, which
// flushes the writer first. Record ages are measured on the fixture's fake clock, whose wall time
// unix_secs turns into the whole seconds that a record's time is kept in.
std::uint64_t unix_secs(const rt::FakeClock& clock) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count());
}

class VoiceTest : public StateTest {
 protected:
  // A microphone test that a case started ends with the case. Its thread
  // would otherwise go on into the next case, or past main's return while
  // the audio host's statics are being destroyed, and copy a host pointer
  // already freed.
  ~VoiceTest() override {
    // The stop comes before the join: joining a test's thread that was never told to stop could
    // wait for as long as the test runs.
    engine_control::stop_mic_test(s);
    engines().sessions.mic_tests.join_all();
  }
  // In voice on "a" (the open server) in channel "v1".
  void join() {
    sign_in_two_servers();
    connect("a", qa);
    // Voice is entered by setting the state alone, so no session starts and no join message is
    // queued. Cases rely on that: the first drain after join() in the session-ending case must
    // hold the leave and nothing else.
    s->voice.voice_server.set("a");
    s->voice.voice_channel.set("v1");
    // The quotes and the backslash are there for the resume file: a writer that did not escape
    // them would produce text that does not parse back to this name.
    s->voice.voice_channel_name.set("Lounge \"1\" \\");
    s->voice.voice_server_name.set("Server A");
  }
  // The file once its writer has made the changes asked for so far.
  [[nodiscard]] std::filesystem::path resume_file() const {
    (void)state::voice_resume::flush();
    return dir_ / "voice_resume.json";
  }
  // Each call flushes before it reads, so it may directly follow a toggle.
  [[nodiscard]] std::string resume_text() const { return testing::read_file(resume_file()); }
  // The record is for channel "v1" on "a", and its time is in Unix seconds. Deafened is false
  // here; a case that needs it sets the field on the result.
  state::voice_resume::VoiceResume record_at(std::uint64_t at, bool muted = false, bool deliberate = false) {
    return state::voice_resume::VoiceResume{"a", "v1", "Lounge", "Server A", muted, false, at, deliberate};
  }
  SocketQueue qa;
};

TEST_F(VoiceTest, MuteOutsideVoiceFlipsMirrorsAndSendsButSavesNothing) {
  sign_in_two_servers();
  connect("a", qa);
  engine_control::toggle_mute(s);
  EXPECT_TRUE(s->voice.self_muted.peek());
  EXPECT_TRUE(s->voice.self_muted.mirror()->load());
  // The whole text is compared, so both flags must be in the message even though only the mute
  // changed.
  EXPECT_EQ(qa.drain(),
            std::vector<std::string>{R"({"action":"set_voice_state","deafened":false,"muted":true})"});
  // resume_file flushes first, so a missing file means that no save was asked for, not that one is
  // still waiting.
  EXPECT_FALSE(std::filesystem::exists(resume_file()));
}

// The voice session's audio threads load mute, deafen and the soundboard
// volume from atomics; whichever way the UI thread changes them, the atomics
// must hold the same values afterwards.
TEST_F(VoiceTest, EveryWriteOfMuteDeafenAndSoundboardVolumeReachesTheSessionsSide) {
  sign_in_two_servers();
  connect("a", qa);
  const auto& v = s->voice;
  // The order of the paths matters, because each starts from the state the one before left: the
  // undeafen needs the deafened resume ahead of it, and the mute while deafened needs the deafen.
  const struct {
    const char* path;
    std::function<void()> write;
  } paths[] = {
      {"a muted and deafened resume",
       [&] {
         // The record's age is zero, so the age limit cannot reject it before its flags are
         // applied.
         auto record = record_at(unix_secs(*clock_), true);
         record.deafened = true;
         s->voice.voice_resume.set(record);
         engine_control::resume_voice(s, "a");
       }},
      {"undeafen", [&] { engine_control::toggle_deafen(s); }},
      {"unmute", [&] { engine_control::toggle_mute(s); }},
      {"deafen", [&] { engine_control::toggle_deafen(s); }},
      {"mute while deafened", [&] { engine_control::toggle_mute(s); }},
      {"set directly",
       [&] {
         // These writes go round engine_control, so they pass only if the atomic follows the value
         // itself rather than being updated by the toggle functions.
         v.self_muted.set(false);
         v.self_deafened.set(false);
       }},
      {"soundboard slider", [&] { v.soundboard_volume.set(1.75f); }},
  };
  bool deafened_once = false;
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    p.write();
    deafened_once = deafened_once || v.self_deafened.peek();
    // All three pairs are compared after each path, so a write that disturbs a value other than
    // its own is caught too.
    EXPECT_EQ(v.self_muted.mirror()->load(), v.self_muted.peek());
    EXPECT_EQ(v.self_deafened.mirror()->load(), v.self_deafened.peek());
    EXPECT_EQ(v.soundboard_volume.mirror()->load(), v.soundboard_volume.peek());
  }
  // Without this the comparisons could pass with deafen false on both sides throughout, which
  // would prove nothing about that atomic.
  EXPECT_TRUE(deafened_once) << "the paths must flip both ways";
  // Equality of the two sides would also hold if the slider's write were lost on both, so the
  // number itself is checked.
  EXPECT_EQ(v.soundboard_volume.mirror()->load(), 1.75f);
}

TEST_F(VoiceTest, UndeafenReturnsToTheMuteFromBeforeTheDeafen) {
  join();
  engine_control::toggle_mute(s);
  engine_control::toggle_deafen(s);
  EXPECT_TRUE(s->voice.self_deafened.peek());
  EXPECT_TRUE(s->voice.self_muted.peek());
  engine_control::toggle_deafen(s);
  EXPECT_FALSE(s->voice.self_deafened.peek());
  // The deafen must remember the earlier mute: muted, then deafened and muted, then only muted.
  // Clearing both flags on undeafen would open the microphone.
  EXPECT_TRUE(s->voice.self_muted.peek()) << "muted before the deafen: the microphone stays shut";
  EXPECT_TRUE(s->voice.self_muted.mirror()->load());
  EXPECT_FALSE(s->voice.self_deafened.mirror()->load());
  // Each toggle in voice rewrote the resume file, escaping the channel name.
  const auto saved = parsed(resume_text());
  EXPECT_EQ(saved["channel_name"], "Lounge \"1\" \\");
  // With a start position of 0, rfind can match only at the very beginning, so this tests a
  // prefix: the address comes first and the channel id second.
  EXPECT_EQ(resume_text().rfind(R"({"address":"a","channel_id":"v1",)", 0), 0u) << resume_text();
}

TEST_F(VoiceTest, UndeafenKeepsTheMuteTheUserSetLast) {
  // {mute toggles before deafening, toggles while deafened, muted after undeafening}
  struct Case {
    int before;
    int during;
    bool muted_after;
  };
  join();
  // With no toggle while deafened, the mute from before comes back: 0 gives false, 1 gives true.
  // Otherwise the last toggle decides: one leaves the user unmuted whether or not they were muted
  // before, as {0, 1} and {1, 1} show, and two leave them muted.
  for (const Case c :
       {Case{0, 0, false}, Case{1, 0, true}, Case{0, 1, false}, Case{1, 1, false}, Case{0, 2, true}}) {
    // The state carries over between cases. The second case ends muted, for example, and without
    // this the third would count its toggles from the wrong side.
    if (s->voice.self_muted.peek()) engine_control::toggle_mute(s);
    for (int i = 0; i < c.before; ++i) engine_control::toggle_mute(s);
    engine_control::toggle_deafen(s);
    for (int i = 0; i < c.during; ++i) engine_control::toggle_mute(s);
    engine_control::toggle_deafen(s);
    EXPECT_EQ(s->voice.self_muted.peek(), c.muted_after) << c.before << " then " << c.during;
    EXPECT_EQ(s->voice.self_muted.mirror()->load(), c.muted_after) << c.before << " then " << c.during;
    qa.drain();
  }
}

TEST_F(VoiceTest, EndingASessionTakesDownItsPartsAndSendsTheLeave) {
  join();
  // The test keeps the receiving end of the call's stop signal, so it can see the stop with
  // try_recv and needs no running session.
  auto [stop_tx, stop_rx] = rt::oneshot();
  auto [inbox_tx, inbox_rx] = rt::unbounded<nlohmann::json>();
  engines().call.stop = std::move(stop_tx);
  s->voice.voice_session_id.set("voice-1");
  // The inbox is registered under the same id as voice_session_id. Ending the session must remove
  // it, or the table would keep an entry for a session that is gone.
  engine_control::register_media_session(s, "voice-1", std::move(inbox_tx));
  s->voice.speaking_users.set({"u1"});
  s->streams.video_producers.set({{"u1", "p1"}});
  s->streams.stream_producers.set({{"u1", "pa"}});
  s->streams.listen_hosts.set({{"u2", "p2"}});
  // The receiving half is dropped at once; the test only asks whether the sender is still held
  // afterwards.
  engine_control::audio(s).settings_tx = rt::unbounded<models::AudioSettings>().first;

  engine_control::end_voice_session(s);
  EXPECT_TRUE(stop_rx.try_recv());
  EXPECT_FALSE(s->voice.voice_session_id.peek());
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.empty());
  EXPECT_TRUE(s->voice.speaking_users.peek().empty());
  EXPECT_TRUE(s->streams.video_producers.peek().empty());
  EXPECT_TRUE(s->streams.stream_producers.peek().empty());
  EXPECT_TRUE(s->streams.listen_hosts.peek().empty());
  EXPECT_FALSE(engine_control::audio(s).settings_tx);
  EXPECT_FALSE(s->voice.voice_channel.peek());
  EXPECT_EQ(s->voice.voice_server.peek(), "a");  // the caller releases it
  // The leave names the channel, so its id has to be read before voice_channel is cleared.
  EXPECT_EQ(qa.drain(), std::vector<std::string>{R"({"action":"leave_voice","channel_id":"v1"})"});

  engine_control::end_voice_session(s);  // no channel: no second leave
  EXPECT_TRUE(qa.drain().empty());
}

TEST_F(VoiceTest, LeaveVoiceClearsEveryResumeAndDeletesTheFile) {
  engine_control::leave_voice(s);  // nothing to clear and no file: still fine
  join();
  s->voice.save_voice_resume();
  // An assertion on the file's presence, so that its absence after leave_voice proves a deletion
  // and not a save that never happened.
  ASSERT_TRUE(std::filesystem::exists(resume_file()));
  // Leaving on purpose must drop all three kinds of resume (voice, streams, listening), or one of
  // them could bring part of the call back later.
  s->voice.voice_resume.set(record_at(1));
  s->streams.stream_resume.set({{"u1", state::StreamResume{}}});
  s->streams.listen_resume.set(state::ListenResume{"u2", "v1", clock_->now()});
  engine_control::leave_voice(s);
  EXPECT_FALSE(std::filesystem::exists(resume_file()));
  // Here the voice server is released as well, which end_voice_session leaves to its caller.
  EXPECT_FALSE(s->voice.voice_server.peek());
  EXPECT_FALSE(s->voice.voice_resume.peek());
  EXPECT_TRUE(s->streams.stream_resume.peek().empty());
  EXPECT_FALSE(s->streams.listen_resume.peek());
}

TEST_F(VoiceTest, SaveWhileNotInVoiceLeavesAnExistingFileAlone) {
  // Asking for the path flushes the writer before "kept" is written, and the temporary stream
  // closes at the end of the statement, so the text is on disk before the save is tried.
  std::ofstream(resume_file()) << "kept";
  s->voice.save_voice_resume();
  EXPECT_EQ(resume_text(), "kept");
}

TEST_F(VoiceTest, VoiceQueries) {
  // True before a voice server is set, so a true result does not mean that the user is in voice.
  EXPECT_TRUE(s->viewing_voice_server());
  EXPECT_FALSE(s->soundboard_address());
  s->voice.voice_server.set("b");
  EXPECT_FALSE(s->viewing_voice_server());  // in voice, no server open
  EXPECT_FALSE(s->voice_user_id());         // "b" is not saved
  sign_in_two_servers();
  EXPECT_FALSE(s->viewing_voice_server());
  // The user has a different id on each server; this one comes from the sign-in of the voice
  // server, not of the open one.
  EXPECT_EQ(s->voice_user_id(), "me-b");
  EXPECT_EQ(s->soundboard_address(), "b");
  s->server.active_server.set("b");
  EXPECT_TRUE(s->viewing_voice_server());
}

TEST_F(VoiceTest, AudioMirrorsFollowTheSettings) {
  // Planted before the sync to show that it leaves a running key press alone: in push-to-talk both
  // the open flag and the generation must come through unchanged.
  engine_control::audio(s).ptt->open = true;
  engine_control::audio(s).ptt->generation = 7;
  models::AudioSettings a;
  a.voice_mode = models::VoiceMode::push_to_talk;
  a.ptt_release_ms = 350;
  a.input_volume = 0.5f;
  a.output_volume = 1.5f;
  a.noise_suppression_level = models::NoiseSuppressionLevel::high;
  s->voice.audio_settings.set(a);
  engine_control::sync_audio_mirrors(s);
  EXPECT_TRUE(engine_control::audio(s).ptt->ptt_mode.load());
  EXPECT_TRUE(engine_control::audio(s).ptt->open.load());  // a held key stays held in push-to-talk
  EXPECT_EQ(engine_control::audio(s).ptt->release_ms.load(), 350u);
  EXPECT_EQ(engine_control::audio(s).ptt->generation.load(), 7u);
  EXPECT_FALSE(engine_control::audio(s).processing->values.vad_gate);  // push-to-talk gates nothing by voice
  EXPECT_EQ(engine_control::audio(s).processing->values.noise_suppression_level,
            models::NoiseSuppressionLevel::high);
  EXPECT_EQ(engine_control::audio(s).input_volume->load(), 0.5f);
  EXPECT_EQ(engine_control::audio(s).output_volume->load(), 1.5f);

  // With the mode changed, the held key no longer counts: the sync closes the flag that it kept
  // above and turns the voice gate on.
  a.voice_mode = models::VoiceMode::voice_activity;
  s->voice.audio_settings.set(a);
  engine_control::sync_audio_mirrors(s);
  EXPECT_FALSE(engine_control::audio(s).ptt->open.load());
  EXPECT_TRUE(engine_control::audio(s).processing->values.vad_gate);
}

TEST_F(VoiceTest, MicTestStartsOnceAndNotInVoice) {
  engine_control::start_mic_test(s);
  ASSERT_TRUE(engine_control::audio(s).mic_test_stop);
  ASSERT_TRUE(engine_control::audio(s).settings_tx);
  engine_control::start_mic_test(s);  // already running: nothing new starts
  EXPECT_EQ(running_tasks(), 1u);     // one watcher only
  engine_control::stop_mic_test(s);
  EXPECT_FALSE(engine_control::audio(s).mic_test_stop);
  EXPECT_FALSE(engine_control::audio(s).settings_tx);

  // A voice channel alone is enough to refuse the test; no session has to be running.
  s->voice.voice_channel.set("v1");
  engine_control::start_mic_test(s);
  EXPECT_FALSE(engine_control::audio(s).mic_test_stop);
}

TEST_F(VoiceTest, AFailingMicTestStopsAndSaysWhy) {
  // A microphone that cannot be opened: the test fails at once, saying so.
  auto host = std::make_shared<testing::FakeAudioHost>();
  host->add("Mic", true, false, {1, 48000})->fail_open("snd_pcm_open default: No such file or directory");
  host->add("Speakers", false, true, {2, 48000});
  // The host has to be in place before the test starts, since the test opens its microphone
  // through it.
  engine_control::audio(s).system.host = host;
  s->voice.mic_test_message.set("an earlier failure");
  engine_control::start_mic_test(s);
  // Looked at before the tasks are run to their end, so it sees the cleared message and not yet
  // the new failure.
  EXPECT_FALSE(s->voice.mic_test_message.peek());  // cleared when a test starts
  ASSERT_TRUE(finish_tasks());
  // The user gets a general sentence; the device's own error text does not reach the message.
  EXPECT_EQ(s->voice.mic_test_message.peek(), "no microphone could be opened");
  EXPECT_FALSE(engine_control::audio(s).mic_test_stop);
  EXPECT_FALSE(engine_control::audio(s).settings_tx);
  // A stop handle left behind by the failure would make this start count as already running and do
  // nothing.
  engine_control::start_mic_test(s);  // and it can be tried again
  EXPECT_TRUE(engine_control::audio(s).mic_test_stop);
}

TEST_F(VoiceTest, StoppingNoTestKeepsTheVoiceSessionsSettingsQueue) {
  // The voice session and the microphone test share this one slot, so a stop may clear it only
  // when a test is really running.
  engine_control::audio(s).settings_tx = rt::unbounded<models::AudioSettings>().first;
  engine_control::stop_mic_test(s);
  EXPECT_TRUE(engine_control::audio(s).settings_tx);
}

TEST_F(VoiceTest, MemberVolumeAndMuteReachThePlaybackGains) {
  EXPECT_EQ(s->voice.user_audio("u1"), models::UserAudioPref{});
  engine_control::set_user_volume(s, "u1", 0.4f);
  engine_control::set_user_muted(s, "u1", true);
  EXPECT_EQ(s->voice.user_audio("u1"), (models::UserAudioPref{0.4f, true}));
  // The mute brings the gain to 0 but leaves the stored volume at 0.4, which is why unmuting below
  // restores it without a new volume being set.
  EXPECT_EQ(s->voice.user_volumes.mirror()->gain("u1"), 0.0f);
  engine_control::set_user_muted(s, "u1", false);
  EXPECT_EQ(s->voice.user_volumes.mirror()->gain("u1"), 0.4f);
}

TEST_F(VoiceTest, AResumeOfAnotherServerStaysForLater) {
  s->voice.voice_resume.set(record_at(unix_secs(*clock_)));
  engine_control::resume_voice(s, "b");
  EXPECT_TRUE(s->voice.voice_resume.peek());
}

TEST_F(VoiceTest, ResumeAgeLimit) {
  struct Case {
    std::int64_t age;
    // The limit is inclusive: 600 seconds still joins and 601 does not. An age of -30 puts the
    // record half a minute ahead of the clock.
    bool joins;
  } cases[] = {{600, true}, {601, false}, {-30, true}};  // a clock set back counts as no time
  for (const auto& c : cases) {
    // The subtraction is signed because an age can be negative: minus -30 gives a time 30 seconds
    // after now.
    const auto at = static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_secs(*clock_)) - c.age);
    s->voice.voice_resume.set(record_at(at));
    engine_control::resume_voice(s, "a");
    // The record is used up either way; a join is reached and, with no
    // connection confirmed, waits again as a fresh automatic rejoin.
    const auto& pending = s->voice.voice_resume.peek();
    ASSERT_EQ(pending.has_value(), c.joins) << c.age;
    if (pending) {
      // The waiting record carries the present time, not the old one. For the first case that
      // moves it on by 600 seconds, so its age starts again from zero.
      EXPECT_EQ(pending->at, unix_secs(*clock_)) << c.age;
      EXPECT_FALSE(pending->deliberate) << c.age;
    }
    s->voice.voice_resume.set(std::nullopt);
  }
}

TEST_F(VoiceTest, AMutedResumeRestoresTheMuteAndAnnouncesIt) {
  sign_in_two_servers();
  connect("a", qa);
  s->voice.voice_resume.set(record_at(unix_secs(*clock_), true));
  engine_control::resume_voice(s, "a");
  EXPECT_TRUE(s->voice.self_muted.peek());
  EXPECT_TRUE(s->voice.self_muted.mirror()->load());
  EXPECT_EQ(qa.drain(),
            std::vector<std::string>{R"({"action":"set_voice_state","deafened":false,"muted":true})"});

  // The user is still muted from the first half, so this shows that the record's flag replaces the
  // current one in both directions. Lifting the mute queues no message here.
  s->voice.voice_resume.set(record_at(unix_secs(*clock_)));
  engine_control::resume_voice(s, "a");
  EXPECT_FALSE(s->voice.self_muted.peek());
  EXPECT_TRUE(qa.drain().empty());
}

TEST_F(VoiceTest, AResumeWhileInVoiceIsDropped) {
  // The channel differs from the record's "v1", so a resume that went ahead would show in the last
  // check.
  s->voice.voice_channel.set("v9");
  s->voice.voice_resume.set(record_at(unix_secs(*clock_)));
  engine_control::resume_voice(s, "a");
  EXPECT_FALSE(s->voice.voice_resume.peek()) << "dropped, not queued again";
  EXPECT_EQ(s->voice.voice_channel.peek(), "v9");
}

}  // namespace
}  // namespace kestrune::testing
