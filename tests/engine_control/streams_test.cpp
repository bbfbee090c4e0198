// Stream viewers and media sessions, live streams and stream resume,
// listen-along, and the notification-sound gate.
#include <chrono>

#include "engine_control/audio.hpp"
#include "engine_control/listen_along.hpp"
#include "engine_control/notification_sound.hpp"
#include "engine_control/own_share.hpp"
#include "engine_control/stream_viewers.hpp"
#include "engine_control/streams.hpp"
#include "screenshare/listen.hpp"
#include "state/notifications.hpp"
#include "state/state_fixture.hpp"
#include "support/played_sounds.hpp"
#include "support/seeded_sessions.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using state::ViewerPlacement;

// The next value of an inbox, or none once it is closed and empty.
std::optional<nlohmann::json> next(rt::Receiver<nlohmann::json>& inbox) {
  // The inbox is passed as a pointer parameter and not captured: a coroutine copies its parameters
  // into its own frame, while captures stay in the lambda object. The call blocks while the inbox
  // is open and empty, so a test must have sent a value or closed it.
  return rt::block_on_ui([](rt::Receiver<nlohmann::json>* rx) -> rt::Task<std::optional<nlohmann::json>> {
    co_return co_await rx->recv();
  }(&inbox));
}

struct RecordingProxy : video::native_window::EventProxy {
  bool send(video::native_window::UserEvent event) override {
    // std::get throws on any other kind of event, so a test that uses this proxy also shows that
    // only Redock events were sent.
    sent.push_back(std::get<video::native_window::user_event::Redock>(event));
    return true;
  }
  std::vector<video::native_window::user_event::Redock> sent;
};

// Puts the user in voice channel v1 of server "a", with u1, called Ann, as the member these tests
// can look up by name. Viewers are seeded straight into the state by open_viewer(), without an
// engine. A viewer that the code under test opens itself finds no engine and leaves a notice, and
// reopened() turns that notice into a yes or no.
class StreamsTest : public StateTest {
 protected:
  StreamsTest() {
    sign_in_two_servers();
    s->voice.voice_server.set("a");
    s->voice.voice_channel.set("v1");
    s->members.online_users.set({member("u1", "Ann")});
  }
  // A viewer of producer `p`; returns the receiving end of its stop signal.
  rt::OneshotReceiver<> open_viewer(const std::string& p, bool share_audio = false,
                                    bool with_window = false) {
    testing::SeededViewer v{.share_audio = share_audio};
    // The id 42 is there to be recognised in the event that a pop-out sends. Without with_window
    // the viewer has no window at all.
    if (with_window) v.window = video::native_window::WindowHandle{proxy, 42, nullptr};
    // Registers just the sending half; the receiver is destroyed at the end of this line. That is
    // enough for tests that ask whether the inbox is present, but nothing can be read from it.
    engine_control::register_media_session(s, "view-" + p, rt::unbounded<nlohmann::json>().first);
    return testing::seed_viewer(s, p, std::move(v));
  }
  // The viewer stand-in reports every reopening on the notice line.
  bool reopened() {
    // Reads the notice and then clears it, so a second call in a row gives false unless another
    // viewer was opened in between.
    const bool seen = s->desktop.notice.peek() == "stream viewing is not available";
    s->desktop.notice.set(std::nullopt);
    return seen;
  }
  std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
};

TEST_F(StreamsTest, CloseViewerStopsItAndForgetsItsMarksEvenWithoutAViewer) {
  auto stop = open_viewer("p1");
  // p2 gets a placement here and the fullscreen mark below, but no viewer.
  s->streams.viewer_placements.set({{"p1", ViewerPlacement::Mini}, {"p2", ViewerPlacement::PoppedOut}});
  s->streams.focused_viewer.set("p1");
  s->streams.fullscreen_viewer.set("p2");
  engine_control::close_viewer(s, "p1");
  // A value here means that the stop signal was sent, not just that the viewer's entry was
  // removed.
  EXPECT_TRUE(stop.try_recv());
  EXPECT_FALSE(s->streams.viewers.peek().contains("p1"));
  EXPECT_FALSE(engine_control::audio(s).media_sessions->inboxes.contains("view-p1"));
  EXPECT_FALSE(s->streams.focused_viewer.peek());
  EXPECT_EQ(s->streams.fullscreen_viewer.peek(), "p2");  // names another viewer

  engine_control::close_viewer(s, "p2");  // no viewer, still forgets placement and marks
  EXPECT_TRUE(s->streams.viewer_placements.peek().empty());
  EXPECT_FALSE(s->streams.fullscreen_viewer.peek());
}

TEST_F(StreamsTest, PopOutNeedsAWindowAndRedockOnlyUndoesAPopOut) {
  open_viewer("p1");
  s->streams.focused_viewer.set("p1");
  // p1 has no window to pop out, so the call changes neither the placements nor the selection.
  engine_control::popout_viewer(s, "p1");
  EXPECT_TRUE(s->streams.viewer_placements.peek().empty());
  EXPECT_EQ(s->streams.focused_viewer.peek(), "p1");

  open_viewer("p2", false, true);
  s->streams.fullscreen_viewer.set("p2");
  engine_control::popout_viewer(s, "p2");
  ASSERT_EQ(proxy->sent.size(), 1u);
  EXPECT_EQ(proxy->sent[0].id, 42u);
  // False asks for the window to come out of the layout.
  EXPECT_FALSE(proxy->sent[0].dock);
  EXPECT_EQ(proxy->sent[0].title, "Screen Share");
  EXPECT_EQ(s->streams.viewer_placements.peek().at("p2"), ViewerPlacement::PoppedOut);
  // A popped-out viewer gives up fullscreen.
  EXPECT_FALSE(s->streams.fullscreen_viewer.peek());

  // Gives p1 a placement other than PoppedOut. Redocking both then erases the entry of p2 and
  // leaves Mini in place.
  s->streams.viewer_placements.write()->insert_or_assign("p1", ViewerPlacement::Mini);
  s->streams.redock_viewer("p1");
  s->streams.redock_viewer("p2");
  EXPECT_EQ(s->streams.viewer_placements.peek(),
            (std::map<std::string, ViewerPlacement>{{"p1", ViewerPlacement::Mini}}));
}

TEST_F(StreamsTest, ViewerNamesUseMemberNamesOrTheRawId) {
  EXPECT_TRUE(s->viewer_names("p1").empty());
  s->streams.stream_viewers.set({{"p1", {"u1", "stranger"}}});
  // "stranger" is not in the member list, so the id itself is shown, and the order of the viewers
  // is kept.
  EXPECT_EQ(s->viewer_names("p1"), (std::vector<std::string>{"Ann", "stranger"}));
}

TEST_F(StreamsTest, RegisteringAnIdAgainClosesTheFirstInbox) {
  auto [first_tx, first_rx] = rt::unbounded<nlohmann::json>();
  auto [second_tx, second_rx] = rt::unbounded<nlohmann::json>();
  engine_control::register_media_session(s, "m", std::move(first_tx));
  engine_control::register_media_session(s, "m", std::move(second_tx));
  // The second registration replaced the first sender. With that gone the inbox counts as closed,
  // so this returns none instead of waiting.
  EXPECT_FALSE(next(first_rx));  // closed
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.at("m").send(nlohmann::json(1)));
  engine_control::unregister_media_session(s, "m");
  // The id is already gone, and asking again is allowed.
  engine_control::unregister_media_session(s, "m");
  // Closing an inbox does not discard what is queued: the 1 sent before the session was
  // unregistered still arrives, and only then does the inbox report its end.
  EXPECT_EQ(next(second_rx), nlohmann::json(1));
  EXPECT_FALSE(next(second_rx));
}

TEST_F(StreamsTest, StopScreenShareIsHarmlessTwice) {
  auto [stop_tx, stop_rx] = rt::oneshot();
  // Sets up by hand what a running share leaves in the state: a stop signal, a producer id and an
  // inbox under that same id.
  engine_control::own_share(s).stop = std::move(stop_tx);
  s->streams.own_share_producer.set("share-1");
  engine_control::register_media_session(s, "share-1", rt::unbounded<nlohmann::json>().first);
  engine_control::stop_screen_share(s);
  engine_control::stop_screen_share(s);
  // Read after both calls: the first one's signal waits in the channel, and the second had nothing
  // left to stop.
  EXPECT_TRUE(stop_rx.try_recv());
  EXPECT_FALSE(s->streams.own_share_producer.peek());
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.empty());
}

TEST_F(StreamsTest, RememberOnlyWatchedStreamsWithTheirPlacementAndMarks) {
  // Streams are remembered by user, so the user's producer is looked up here first and then
  // checked for a viewer.
  s->streams.video_producers.set({{"u1", "p1"}, {"u2", "p2"}});
  engine_control::remember_stream(s, "u1");  // not watched
  EXPECT_TRUE(s->streams.stream_resume.peek().empty());

  open_viewer("p1", true);
  open_viewer("p2");
  s->streams.viewer_placements.set({{"p1", ViewerPlacement::PoppedOut}});
  s->streams.focused_viewer.set("p2");
  engine_control::remember_all_streams(s);
  const auto& kept = s->streams.stream_resume.peek();
  ASSERT_EQ(kept.size(), 2u);
  // The two true values are the viewer's share_audio and its PoppedOut placement. The selection
  // belongs to p2 and nothing is fullscreen, hence the two false ones. The clock has not moved
  // since the call, so now() is still the remembered time.
  EXPECT_EQ(kept.at("u1"), (state::StreamResume{"v1", "Ann", clock_->now(), true, true, false, false}));
  EXPECT_EQ(kept.at("u2").name, "");  // not in the member list
  EXPECT_TRUE(kept.at("u2").focused);
}

TEST_F(StreamsTest, ResumeWindowAndChannel) {
  // The limit is inclusive: 60 s after the stream was remembered it still reopens, 61 s is too
  // late. In the last row the time would do, but the user is in another channel.
  struct Case {
    std::chrono::seconds after;
    std::string channel_now;
    bool reopens;
  } cases[] = {{60s, "v1", true}, {61s, "v1", false}, {5s, "v2", false}};
  for (const auto& c : cases) {
    s->voice.voice_channel.set("v1");
    s->streams.video_producers.set({{"u1", "p1"}});
    open_viewer("p1");
    // Has to come before the viewer is closed, since a stream that is not being watched is not
    // remembered.
    engine_control::remember_stream(s, "u1");
    engine_control::close_viewer(s, "p1");
    s->streams.video_producers.set({});
    clock_->advance(c.after);
    s->voice.voice_channel.set(c.channel_now);
    // The stream returns under a new producer id. The entry is found all the same, because it is
    // kept under the user.
    s->streams.video_producers.set({{"u1", "p9"}});
    engine_control::stream_started(s, "u1");
    EXPECT_EQ(reopened(), c.reopens) << c.after.count() << " " << c.channel_now;
    EXPECT_TRUE(s->streams.stream_resume.peek().empty()) << "the entry is used up";
  }
}

TEST_F(StreamsTest, AStreamWithAudioWaitsUpToASecondForIt) {
  s->streams.video_producers.set({{"u1", "p1"}});
  // Watched with audio, which is what makes the reopening below wait for the audio producer.
  open_viewer("p1", true);
  engine_control::remember_stream(s, "u1");
  engine_control::close_viewer(s, "p1");

  s->streams.video_producers.set({{"u1", "p2"}});
  engine_control::stream_started(s, "u1");
  // The video is back as p2, but the user has no audio producer yet, so the viewer is held back.
  EXPECT_FALSE(reopened());
  clock_->advance(500ms);
  // The producer is entered before the call that announces it, so the audio is already in the
  // state when the viewer is reopened.
  s->streams.stream_producers.set({{"u1", "pa"}});
  engine_control::stream_audio_started(s, "u1");
  EXPECT_TRUE(reopened());
  // Now 1.1 s after the stream started, so the call set for one second has run. It must not open a
  // second viewer.
  clock_->advance(600ms);  // the timed call finds no entry
  EXPECT_FALSE(reopened());

  // Without audio the viewer opens after the second anyway.
  open_viewer("p2", true);
  engine_control::remember_stream(s, "u1");
  engine_control::close_viewer(s, "p2");
  // Removes the audio producer left over from the first half, or the viewer would not have to
  // wait.
  s->streams.stream_producers.set({});
  engine_control::stream_started(s, "u1");
  // One millisecond short of the limit, so this check and the next enclose the exact moment.
  clock_->advance(999ms);
  EXPECT_FALSE(reopened());
  clock_->advance(1ms);
  EXPECT_TRUE(reopened());
}

TEST_F(StreamsTest, ToggleListeningStartsSwitchesAndStops) {
  engine_control::toggle_listening(s, "u1");  // not a host
  EXPECT_FALSE(s->streams.listen_session.peek());
  s->streams.listen_hosts.set({{"u1", "l1"}, {"u2", "l2"}});
  engine_control::toggle_listening(s, "u1");
  ASSERT_TRUE(s->streams.listen_session.peek());
  // Copied, because the next toggle replaces the session this id belongs to.
  const std::string first = s->streams.listen_session.peek()->session_id;
  EXPECT_EQ(first.size(), 36u);
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.contains(first));
  // Another host while listening means a switch: the old session ends and its inbox goes, and a
  // new session takes its place.
  engine_control::toggle_listening(s, "u2");
  EXPECT_EQ(s->streams.listen_session.peek()->host_id, "u2");
  EXPECT_FALSE(engine_control::audio(s).media_sessions->inboxes.contains(first));
  // The same host again means stop.
  engine_control::toggle_listening(s, "u2");
  EXPECT_FALSE(s->streams.listen_session.peek());
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.empty());

  // u1 is still a host, so the missing voice channel is the one reason why no session starts.
  s->voice.voice_channel.set(std::nullopt);
  engine_control::toggle_listening(s, "u1");
  EXPECT_FALSE(s->streams.listen_session.peek());
}

TEST_F(StreamsTest, ASessionThatEndsByItselfClearsOnlyItsOwnHandle) {
  s->streams.listen_hosts.set({{"u1", "l1"}});
  engine_control::toggle_listening(s, "u1");
  ASSERT_TRUE(s->streams.listen_session.peek());
  // A second owner of the shared volume, held to count the others. A session thread that still ran
  // would hold a third, so a count of two shows that it has let go.
  const auto volume = s->streams.listening.mirror();
  // The server refuses the session's first ask, so the session ends by itself on its
  // own thread; its task clears the handle. The limit only keeps a broken test from hanging.
  nlohmann::json refusal = {{"action", "error"}, {"message", "no such channel"}};
  ASSERT_TRUE(engine_control::audio(s).media_sessions->deliver(s->streams.listen_session.peek()->session_id,
                                                               refusal));
  // Waits for the thread before the owners are counted. The handle is still to be cleared after
  // that, because the task that does so needs the UI loop to run.
  engines().sessions.listening.join_all();
  EXPECT_EQ(volume.use_count(), 2) << "joined: only the signal and this test hold it, not the thread";
  ASSERT_TRUE(rt::run_ui_until([&] { return !s->streams.listen_session.peek(); }, std::chrono::minutes(2)));
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.empty());
}

TEST_F(StreamsTest, AHostWhoRestartsWithinAMinuteIsListenedToAgain) {
  LogCapture log;
  // 59 s is within the minute and 61 s is past it. The third row is early enough but in another
  // channel, so it does not resume either.
  struct Case {
    std::chrono::seconds after;
    std::string channel_now;
    bool resumes;
  } cases[] = {{59s, "v1", true}, {61s, "v1", false}, {5s, "v2", false}};
  for (const auto& c : cases) {
    s->voice.voice_channel.set("v1");
    engine_control::listen_host_started(s, "u1", "l1", {});
    engine_control::toggle_listening(s, "u1");
    const std::string old_id = s->streams.listen_session.peek()->session_id;
    // An end counts only if the producer is the one being listened to, so "other" leaves the
    // session running.
    engine_control::listen_host_ended(s, "u1", "other");  // another stream of that host
    EXPECT_TRUE(s->streams.listen_session.peek());
    engine_control::listen_host_ended(s, "u1", "l1");
    EXPECT_FALSE(s->streams.listen_session.peek());
    EXPECT_FALSE(s->streams.live_streams.peek().contains("l1"));
    clock_->advance(c.after);
    s->voice.voice_channel.set(c.channel_now);
    // The host comes back with a new producer, l3, so the resume has to go by the host and not by
    // the old stream.
    engine_control::listen_host_started(s, "u1", "l3", {});
    EXPECT_EQ(s->streams.listen_session.peek().has_value(), c.resumes) << c.after.count();
    if (c.resumes) {
      // Tuning back in starts a new session; the ended one is not revived.
      EXPECT_NE(s->streams.listen_session.peek()->session_id, old_id);
    }
    // Used up in all three rows, also where nothing resumed, so a later start of this host cannot
    // pick up an old entry.
    EXPECT_FALSE(s->streams.listen_resume.peek());
    // Each row must begin without a session: toggling the same host while one runs would stop it
    // instead of starting one.
    engine_control::stop_listening(s);
  }
  EXPECT_NE(log.text().find("tuning back in to u1's listen party"), std::string::npos);
}

models::SoundChoice choice_at(float volume) {
  models::SoundChoice c;
  c.volume = volume;
  return c;
}

TEST(SoundGate, SwitchesChooseWhatPlays) {
  using models::notify_sound::Sound;
  models::NotificationSettings on;
  // Copied from the defaults, as is joins_off, so each differs from them in a single switch.
  models::NotificationSettings master_off = on;
  master_off.enabled = false;
  models::NotificationSettings joins_off = on;
  joins_off.voice_join_leave = false;
  models::AudioSettings audio;
  audio.output_device = "Speakers";
  // Only "message" has a choice of its own, which lets self_leave stand for a sound without one.
  const std::unordered_map<std::string, models::SoundChoice> sounds = {{"message", choice_at(2)}};
  struct Case {
    const models::NotificationSettings* settings;
    Sound sound;
    bool plays;
  } cases[] = {
      {&master_off, Sound::message, false},    {&joins_off, Sound::voice_join, false},
      {&joins_off, Sound::voice_leave, false}, {&joins_off, Sound::self_join, true},
      {&on, Sound::disconnected, true},
  };
  // voice_join_leave silences voice_join and voice_leave but not self_join, while the master
  // switch silences a message that would play with the defaults.
  for (const auto& c : cases)
    EXPECT_EQ(state::sound_to_play(*c.settings, sounds, audio, c.sound).has_value(), c.plays)
        << static_cast<int>(c.sound);
  auto message = state::sound_to_play(on, sounds, audio, Sound::message);
  // No volume was set on these settings, so 0.35 is their default. The choice keeps its own volume
  // of 2: the two are handed on side by side, not multiplied.
  EXPECT_EQ(message, (state::SoundRequest{Sound::message, choice_at(2), "Speakers", 0.35f}));
  auto plain = state::sound_to_play(on, sounds, audio, Sound::self_leave);
  EXPECT_FALSE(plain->choice);  // no entry: played without a choice
}

class SoundPlayTest : public StateTest {
 protected:
  // The base class is constructed before this member, so the state already exists when it is
  // passed in.
  PlayedSounds played{s};
};

TEST_F(SoundPlayTest, PlayNotificationHandsTheChoiceDeviceAndVolumeToThePlayer) {
  using media::notify_sound::PlayRequest;
  using models::notify_sound::Sound;
  models::NotificationSettings settings;
  settings.volume = 0.5f;
  settings.voice_join_leave = false;
  s->prefs.notification_settings.set(settings);
  s->prefs.notification_sounds.set({{"message", choice_at(2)}});
  models::AudioSettings audio;
  audio.output_device = "Speakers";
  s->voice.audio_settings.set(audio);

  engine_control::play_notification(s, Sound::message);
  engine_control::play_notification(s, Sound::voice_join);  // its switch is off
  engine_control::play_notification(s, Sound::self_join);
  // Three calls give two requests, in the order of the calls. The 0.5 comes from the settings and
  // goes to both sounds, with or without a choice.
  EXPECT_EQ(played.all(), (std::vector<PlayRequest>{{Sound::message, choice_at(2), "Speakers", 0.5f},
                                                    {Sound::self_join, std::nullopt, "Speakers", 0.5f}}));

  played.clear();
  settings.enabled = false;
  // The local copy has no effect until it is set again. It still holds the other values, so the
  // master switch is the only change.
  s->prefs.notification_settings.set(settings);
  engine_control::play_notification(s, Sound::message);
  EXPECT_TRUE(played.all().empty());
}

}  // namespace
}  // namespace kestrune::testing
