// Stream viewers and media sessions, live streams and stream resume,
// listen-along, and the notification-sound gate.
#include <chrono>

#include "screenshare/listen.hpp"
#include "state/notifications.hpp"
#include "state_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using state::ViewerPlacement;

// The next value of an inbox, or none once it is closed and empty.
std::optional<nlohmann::json> next(rt::Receiver<nlohmann::json>& inbox) {
  // The receiver is passed as a pointer parameter and not captured. A coroutine keeps its
  // parameters in its own frame, while captures stay in the lambda object, which may be gone when
  // the coroutine resumes.
  return rt::block_on_ui([](rt::Receiver<nlohmann::json>* rx) -> rt::Task<std::optional<nlohmann::json>> {
    co_return co_await rx->recv();
  }(&inbox));
}

struct RecordingProxy : video::native_window::EventProxy {
  bool send(video::native_window::UserEvent event) override {
    // std::get throws for any other kind of event, so an unexpected one fails the test instead of
    // being recorded.
    sent.push_back(std::get<video::native_window::user_event::Redock>(event));
    return true;
  }
  std::vector<video::native_window::user_event::Redock> sent;
};

class StreamsTest : public StateTest {
 protected:
  // Puts the user in voice channel "v1" of server "a". Only "u1" is in the member list, so any
  // other id has no name to show.
  StreamsTest() {
    sign_in_two_servers();
    s->voice.voice_server.set("a");
    s->voice.voice_channel.set("v1");
    s->members.online_users.set({member("u1", "Ann")});
  }
  // A viewer of producer `p`; returns the receiving end of its stop signal.
  rt::OneshotReceiver<> open_viewer(const std::string& p, bool share_audio = false,
                                    bool with_window = false) {
    auto [stop_tx, stop_rx] = rt::oneshot();
    state::ViewerHandle v{"view-" + p, std::move(stop_tx), std::nullopt, nullptr, {}, share_audio};
    if (with_window) v.window = video::native_window::WindowHandle{proxy, 42, nullptr};
    // The receiving end is dropped at once: the tests only look at whether the inbox is
    // registered. This has to come before the handle is moved into the map, as it reads the
    // session id from it.
    s->voice.register_media_session(v.session_id, rt::unbounded<nlohmann::json>().first);
    s->streams.viewers.write()->insert_or_assign(p, std::move(v));
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(stop_rx);
  }
  // The viewer stand-in reports every reopening on the notice line.
  bool reopened() {
    // Reading also clears the notice, so each call reports only what happened since the one
    // before.
    const bool seen = s->desktop.notice.peek() == "stream viewing is not available";
    s->desktop.notice.set(std::nullopt);
    return seen;
  }
  std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
};

TEST_F(StreamsTest, CloseViewerStopsItAndForgetsItsMarksEvenWithoutAViewer) {
  auto stop = open_viewer("p1");
  s->streams.viewer_placements.set({{"p1", ViewerPlacement::Mini}, {"p2", ViewerPlacement::PoppedOut}});
  s->streams.focused_viewer.set("p1");
  s->streams.fullscreen_viewer.set("p2");
  // "p1" loses its viewer, inbox and focus. The fullscreen mark names "p2" and must survive,
  // although "p2" has no viewer of its own.
  s->close_viewer("p1");
  EXPECT_TRUE(stop.try_recv());
  EXPECT_FALSE(s->streams.viewers.peek().contains("p1"));
  EXPECT_FALSE(s->voice.media_sessions->inboxes.contains("view-p1"));
  EXPECT_FALSE(s->streams.focused_viewer.peek());
  EXPECT_EQ(s->streams.fullscreen_viewer.peek(), "p2");  // names another viewer

  s->close_viewer("p2");  // no viewer, still forgets placement and marks
  EXPECT_TRUE(s->streams.viewer_placements.peek().empty());
  EXPECT_FALSE(s->streams.fullscreen_viewer.peek());
}

TEST_F(StreamsTest, PopOutNeedsAWindowAndRedockOnlyUndoesAPopOut) {
  open_viewer("p1");
  s->streams.focused_viewer.set("p1");
  // "p1" has no window to float, so neither its placement nor its focus changes, and the count of
  // one event below shows that nothing was sent for it.
  s->streams.popout_viewer("p1");
  EXPECT_TRUE(s->streams.viewer_placements.peek().empty());
  EXPECT_EQ(s->streams.focused_viewer.peek(), "p1");

  open_viewer("p2", false, true);
  s->streams.fullscreen_viewer.set("p2");
  // The window is told to undock by its id, 42, and the fullscreen mark is cleared, since the
  // viewer has left the page.
  s->streams.popout_viewer("p2");
  ASSERT_EQ(proxy->sent.size(), 1u);
  EXPECT_EQ(proxy->sent[0].id, 42u);
  EXPECT_FALSE(proxy->sent[0].dock);
  EXPECT_EQ(proxy->sent[0].title, "Screen Share");
  EXPECT_EQ(s->streams.viewer_placements.peek().at("p2"), ViewerPlacement::PoppedOut);
  EXPECT_FALSE(s->streams.fullscreen_viewer.peek());

  s->streams.viewer_placements.write()->insert_or_assign("p1", ViewerPlacement::Mini);
  // "p1" is Mini and not popped out, so redocking leaves it alone. For "p2" the placement entry is
  // removed.
  s->streams.redock_viewer("p1");
  s->streams.redock_viewer("p2");
  EXPECT_EQ(s->streams.viewer_placements.peek(),
            (std::map<std::string, ViewerPlacement>{{"p1", ViewerPlacement::Mini}}));
}

TEST_F(StreamsTest, ViewerNamesUseMemberNamesOrTheRawId) {
  EXPECT_TRUE(s->viewer_names("p1").empty());
  s->streams.stream_viewers.set({{"p1", {"u1", "stranger"}}});
  EXPECT_EQ(s->viewer_names("p1"), (std::vector<std::string>{"Ann", "stranger"}));
}

TEST_F(StreamsTest, RegisteringAnIdAgainClosesTheFirstInbox) {
  auto [first_tx, first_rx] = rt::unbounded<nlohmann::json>();
  auto [second_tx, second_rx] = rt::unbounded<nlohmann::json>();
  s->voice.register_media_session("m", std::move(first_tx));
  // The second sender replaces the first under the same id. Dropping the first one closes its
  // inbox, so whoever waits on it sees the end.
  s->voice.register_media_session("m", std::move(second_tx));
  EXPECT_FALSE(next(first_rx));  // closed
  EXPECT_TRUE(s->voice.media_sessions->inboxes.at("m").send(nlohmann::json(1)));
  s->voice.unregister_media_session("m");
  // A repeated unregister finds no entry and does nothing.
  s->voice.unregister_media_session("m");
  // The value sent before the unregister is still delivered; only then does the inbox report that
  // it is closed.
  EXPECT_EQ(next(second_rx), nlohmann::json(1));
  EXPECT_FALSE(next(second_rx));
}

TEST_F(StreamsTest, StopScreenShareIsHarmlessTwice) {
  auto [stop_tx, stop_rx] = rt::oneshot();
  s->streams.own_share_stop.set(std::move(stop_tx));
  s->streams.own_share_producer.set("share-1");
  s->voice.register_media_session("share-1", rt::unbounded<nlohmann::json>().first);
  s->stop_screen_share();
  // The first call takes the stop sender and clears the producer, so the second finds nothing to
  // stop.
  s->stop_screen_share();
  EXPECT_TRUE(stop_rx.try_recv());
  EXPECT_FALSE(s->streams.own_share_producer.peek());
  EXPECT_TRUE(s->voice.media_sessions->inboxes.empty());
}

TEST_F(StreamsTest, RememberOnlyWatchedStreamsWithTheirPlacementAndMarks) {
  s->streams.video_producers.set({{"u1", "p1"}, {"u2", "p2"}});
  // "u1" has a video producer, but no viewer is open for it, so there is nothing to come back to.
  s->remember_stream("u1");  // not watched
  EXPECT_TRUE(s->streams.stream_resume.peek().empty());

  open_viewer("p1", true);
  open_viewer("p2");
  s->streams.viewer_placements.set({{"p1", ViewerPlacement::PoppedOut}});
  s->streams.focused_viewer.set("p2");
  s->remember_all_streams();
  const auto& kept = s->streams.stream_resume.peek();
  ASSERT_EQ(kept.size(), 2u);
  // The entry keeps the voice channel, the name, the time and the viewer's state. "p1" shared
  // audio and was popped out, so two flags are true; the focus belongs to "p2".
  EXPECT_EQ(kept.at("u1"), (state::StreamResume{"v1", "Ann", clock_->now(), true, true, false, false}));
  EXPECT_EQ(kept.at("u2").name, "");  // not in the member list
  EXPECT_TRUE(kept.at("u2").focused);
}

TEST_F(StreamsTest, ResumeWindowAndChannel) {
  struct Case {
    std::chrono::seconds after;
    std::string channel_now;
    // 60 seconds still counts as in time and 61 does not. A change of voice channel rules it out
    // even after 5.
    bool reopens;
  } cases[] = {{60s, "v1", true}, {61s, "v1", false}, {5s, "v2", false}};
  for (const auto& c : cases) {
    s->voice.voice_channel.set("v1");
    s->streams.video_producers.set({{"u1", "p1"}});
    open_viewer("p1");
    s->remember_stream("u1");
    s->close_viewer("p1");
    s->streams.video_producers.set({});
    clock_->advance(c.after);
    s->voice.voice_channel.set(c.channel_now);
    // The restarted stream has a new producer id. The entry is found by user, so "p9" can take
    // over from "p1".
    s->streams.video_producers.set({{"u1", "p9"}});
    s->stream_started("u1");
    EXPECT_EQ(reopened(), c.reopens) << c.after.count() << " " << c.channel_now;
    // The entry is used up even when nothing reopens, so a later start cannot bring back an old
    // viewer.
    EXPECT_TRUE(s->streams.stream_resume.peek().empty()) << "the entry is used up";
  }
}

TEST_F(StreamsTest, AStreamWithAudioWaitsUpToASecondForIt) {
  s->streams.video_producers.set({{"u1", "p1"}});
  open_viewer("p1", true);
  s->remember_stream("u1");
  s->close_viewer("p1");

  s->streams.video_producers.set({{"u1", "p2"}});
  // The remembered viewer had audio, but no audio producer is known yet, so opening is put off.
  s->stream_started("u1");
  EXPECT_FALSE(reopened());
  clock_->advance(500ms);
  s->streams.stream_producers.set({{"u1", "pa"}});
  s->stream_audio_started("u1");
  EXPECT_TRUE(reopened());
  // That makes 1100 ms since the start, so the one-second call has come due. The audio's arrival
  // already used the entry, and the viewer must not open twice.
  clock_->advance(600ms);  // the timed call finds no entry
  EXPECT_FALSE(reopened());

  // Without audio the viewer opens after the second anyway.
  open_viewer("p2", true);
  // "p2" is still the video producer of "u1" from above, so the reopened viewer counts as watched
  // and is remembered.
  s->remember_stream("u1");
  s->close_viewer("p2");
  // The audio producer from the first half has to go, or the stream would open without waiting.
  s->streams.stream_producers.set({});
  s->stream_started("u1");
  // One millisecond short of the limit nothing opens; the next one completes the second.
  clock_->advance(999ms);
  EXPECT_FALSE(reopened());
  clock_->advance(1ms);
  EXPECT_TRUE(reopened());
}

TEST_F(StreamsTest, ToggleListeningStartsSwitchesAndStops) {
  s->toggle_listening("u1");  // not a host
  EXPECT_FALSE(s->streams.listen_session.peek());
  s->streams.listen_hosts.set({{"u1", "l1"}, {"u2", "l2"}});
  s->toggle_listening("u1");
  ASSERT_TRUE(s->streams.listen_session.peek());
  // Copied, because the next toggle replaces the session this id belongs to.
  const std::string first = s->streams.listen_session.peek()->session_id;
  EXPECT_EQ(first.size(), 36u);
  EXPECT_TRUE(s->voice.media_sessions->inboxes.contains(first));
  // Another host switches over: the first session and its inbox end as the new one starts.
  // Toggling the same host again stops it.
  s->toggle_listening("u2");
  EXPECT_EQ(s->streams.listen_session.peek()->host_id, "u2");
  EXPECT_FALSE(s->voice.media_sessions->inboxes.contains(first));
  s->toggle_listening("u2");
  EXPECT_FALSE(s->streams.listen_session.peek());
  EXPECT_TRUE(s->voice.media_sessions->inboxes.empty());

  s->voice.voice_channel.set(std::nullopt);
  // "u1" is still listed as a host, so only the missing voice channel keeps the session from
  // starting.
  s->toggle_listening("u1");
  EXPECT_FALSE(s->streams.listen_session.peek());
}

TEST_F(StreamsTest, ASessionThatEndsByItselfClearsOnlyItsOwnHandle) {
  s->streams.listen_hosts.set({{"u1", "l1"}});
  s->toggle_listening("u1");
  ASSERT_TRUE(s->streams.listen_session.peek());
  // Holds a share of the session's volume, so its use count tells whether the session thread has
  // let go of it.
  const auto volume = s->streams.listen_session.peek()->volume;
  // The server refuses the session's first ask, so the session ends by itself on its
  // own thread; its task clears the handle. The limit only keeps a broken test from hanging.
  nlohmann::json refusal = {{"action", "error"}, {"message", "no such channel"}};
  ASSERT_TRUE(s->voice.media_sessions->deliver(s->streams.listen_session.peek()->session_id, refusal));
  // Waits for the thread only. The handle is cleared by a task on the UI loop, which has not run
  // yet, so the count is 2 here and not 1.
  screenshare::listen::join();
  EXPECT_EQ(volume.use_count(), 2) << "joined: only the handle and this test hold it, not the thread";
  ASSERT_TRUE(rt::run_ui_until([&] { return !s->streams.listen_session.peek(); }, std::chrono::minutes(2)));
  EXPECT_TRUE(s->voice.media_sessions->inboxes.empty());
}

TEST_F(StreamsTest, AHostWhoRestartsWithinAMinuteIsListenedToAgain) {
  LogCapture log;
  struct Case {
    std::chrono::seconds after;
    std::string channel_now;
    // 59 seconds is within the minute and 61 is past it. A change of voice channel prevents the
    // resume after only 5.
    bool resumes;
  } cases[] = {{59s, "v1", true}, {61s, "v1", false}, {5s, "v2", false}};
  for (const auto& c : cases) {
    s->voice.voice_channel.set("v1");
    s->listen_host_started("u1", "l1", {});
    s->toggle_listening("u1");
    const std::string old_id = s->streams.listen_session.peek()->session_id;
    // The end of a stream other than the one listened to leaves the session running.
    s->listen_host_ended("u1", "other");  // another stream of that host
    EXPECT_TRUE(s->streams.listen_session.peek());
    s->listen_host_ended("u1", "l1");
    EXPECT_FALSE(s->streams.listen_session.peek());
    EXPECT_FALSE(s->streams.live_streams.peek().contains("l1"));
    clock_->advance(c.after);
    s->voice.voice_channel.set(c.channel_now);
    // The host comes back with a new producer, "l3". A resume starts a fresh session, so its id
    // differs from the old one. The resume entry is gone afterwards in every case, even when
    // nothing was resumed.
    s->listen_host_started("u1", "l3", {});
    EXPECT_EQ(s->streams.listen_session.peek().has_value(), c.resumes) << c.after.count();
    if (c.resumes) {
      EXPECT_NE(s->streams.listen_session.peek()->session_id, old_id);
    }
    EXPECT_FALSE(s->streams.listen_resume.peek());
    // Ends a resumed session before the next round. Otherwise the next toggle would stop it
    // instead of starting one, and reading its id would fail.
    s->stop_listening();
  }
  EXPECT_NE(log.text().find("tuning back in to u1's listen party"), std::string::npos);
}

models::SoundChoice choice_at(float volume) {
  models::SoundChoice c;
  c.volume = volume;
  return c;
}

// A plain TEST, since sound_to_play gets the settings, choices and audio as arguments and needs no
// state fixture.
TEST(SoundGate, SwitchesChooseWhatPlays) {
  using models::notify_sound::Sound;
  models::NotificationSettings on;
  models::NotificationSettings master_off = on;
  master_off.enabled = false;
  models::NotificationSettings joins_off = on;
  // Silences others joining and leaving, but not the user's own join.
  joins_off.voice_join_leave = false;
  models::AudioSettings audio;
  audio.output_device = "Speakers";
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
  for (const auto& c : cases)
    EXPECT_EQ(state::sound_to_play(*c.settings, sounds, audio, c.sound).has_value(), c.plays)
        << static_cast<int>(c.sound);
  auto message = state::sound_to_play(on, sounds, audio, Sound::message);
  EXPECT_EQ(message, (state::SoundRequest{Sound::message, choice_at(2), "Speakers", 0.35f}));
  // Only "message" has an entry in the choices. Another sound still plays, just without one.
  auto plain = state::sound_to_play(on, sounds, audio, Sound::self_leave);
  EXPECT_FALSE(plain->choice);  // no entry: played without a choice
}

}  // namespace
}  // namespace kestrune::testing
