// The panel while a voice call runs, against the fake server: a click on a
// voice channel starts a (scripted) session, its events show in the member
// rows, its unexpected end tears the call down, asks the server for its live
// streams again and rejoins 2 s later; a double click on a sharing member
// opens a (scripted) viewer whose events and stop reach the rows.

#include <gtest/gtest.h>

#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/stream_viewers.hpp"
#include "engine_control/voice_call.hpp"
#include "server_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using ui::by_class;
namespace ev = voice::voice_event;
namespace vev = engine_control::viewer::viewer_event;

// Adds a scripted voice engine to the signed-in panel: members me and u1 are set up with channel
// v, and what the panel starts is recorded instead of run, so that a test plays the engine's part
// through emit() and emit_viewer().
class VoicePanelTest : public ServerPanelTest {
 protected:
  VoicePanelTest() {
    sign_in_here("member");
    address = server_.address();
    server_.route("GET", "/api/v1/streams", Reply::json("[]"));
    s()->chat.channels.set({channel("v", "voice")});
    s()->members.online_users.set({member("me", "v"), member("u1", "v")});
    s()->server.ws_tx_by_server.write()->insert_or_assign(address, socket.first);
    s()->server.conn_statuses.write()->insert_or_assign(address, state::ConnStatus::Connected);
    // The starters keep the inputs, whose channels the test then drives; they go in before
    // mount(), so no click can reach a real engine.
    engines().starters = {
        .voice = [this](voice::SessionInputs in) { sessions.push_back(std::move(in)); },
        .viewer = [this](engine_control::viewer::ViewerInputs in) { viewers.push_back(std::move(in)); }};
    mount();
  }
  // i counts sessions in the order they were started, so a rejoined call is 1. A failed ASSERT
  // here leaves emit(), not the test that called it.
  void emit(voice::VoiceSessionEvent e, std::size_t i = 0) {
    ASSERT_LT(i, sessions.size());
    sessions[i].events.send(std::move(e));
    settle();
  }
  void emit_viewer(engine_control::viewer::ViewerEvent e, std::size_t i = 0) {
    ASSERT_LT(i, viewers.size());
    viewers[i].events.send(std::move(e));
    settle();
  }
  // The name element's parent is the row that carries the classes and takes the double click: u1
  // is found by the text user-u1.
  [[nodiscard]] ui::NodeId member_row(const std::string& id) const {
    return dom_.parent(dom_.get(by_class("voice-member-name") && ui::by_text("user-" + id)));
  }

  std::string address;
  // The state holds a copy of first; second stays here, so frames the panel sends wait until a
  // test reads them.
  std::pair<rt::Sender<std::string>, rt::Receiver<std::string>> socket = rt::unbounded<std::string>();
  std::vector<voice::SessionInputs> sessions;
  std::vector<engine_control::viewer::ViewerInputs> viewers;
};

TEST_F(VoicePanelTest, SessionEventsShowInTheRowsAndAnUnexpectedEndRejoins) {
  dom_.click(row("v"));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(s()->voice.voice_channel.peek(), "v");
  EXPECT_EQ(sessions[0].user_id, "me");

  emit(ev::Speaking{true, "u1"});
  EXPECT_NE(classes(member_row("u1")).find("speaking"), std::string::npos);
  EXPECT_EQ(classes(member_row("me")).find("speaking"), std::string::npos);
  emit(ev::VideoStream{"u1", "p1", "Game", std::nullopt, std::nullopt});
  EXPECT_TRUE(dom_.find(by_class("live-badge"), member_row("u1")));

  clock_->advance(20s);
  // Counted before the end, so that the wait below is met by a new GET and not by one made
  // earlier.
  const auto before = sent("GET").size();
  emit(ev::Ended{"v", std::nullopt});
  EXPECT_FALSE(s()->voice.voice_channel.peek());
  EXPECT_EQ(classes(member_row("u1")).find("speaking"), std::string::npos);
  EXPECT_FALSE(dom_.find(by_class("live-badge")));
  // The server's live streams are asked for again, with the open server's sign-in.
  ASSERT_TRUE(until([&] { return sent("GET").size() > before; }));
  const auto get = sent("GET").back();
  EXPECT_EQ(get.path, "/api/v1/streams");
  EXPECT_EQ(get.header("authorization"), "Bearer tok");
  // The queue is first read here, so the single expected frame also shows that the join had put
  // nothing on this socket.
  std::vector<std::string> out;
  while (auto text = socket.second.try_recv()) out.push_back(*text);
  EXPECT_EQ(out, std::vector<std::string>{R"({"action":"leave_voice","channel_id":"v"})"});

  clock_->advance(2s);
  ASSERT_EQ(sessions.size(), 2u) << "rejoined 2 s later";
  EXPECT_TRUE(sessions[1].resume);
  EXPECT_EQ(s()->voice.voice_channel.peek(), "v");
  engine_control::leave_voice(s());
}

// Until the session reports the call up, the joined row says so; a join that
// fails before that says why in the notice, an end after it does not.
TEST_F(VoicePanelTest, TheJoinedRowSaysConnectingUntilTheCallIsUpAndAFailedJoinSaysWhy) {
  // came_up sends Joined before the end, error is what Ended carries, and notice is what the panel
  // must show afterwards, nullopt for nothing.
  struct Case {
    const char* name;
    bool came_up;
    std::optional<std::string> error;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {"no joined_voice", false, "timed out waiting for joined_voice",
       "Cannot join \u2068name-v\u2069: timed out waiting for joined_voice"},
      {"refused", false, "expected joined_voice, server error: channel is full",
       "Cannot join \u2068name-v\u2069: expected joined_voice, server error: channel is full"},
      {"up, then lost", true, "sig channel closed", std::nullopt},
      {"stopped while connecting", false, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    s()->desktop.notice.set(std::nullopt);
    dom_.click(row("v"));
    // Sessions add up over the cases: index 2 expects 3. The clock is never advanced here, so a
    // delayed rejoin cannot add one.
    ASSERT_EQ(sessions.size(), i + 1);
    const auto connecting = ui::by_class("voice-connecting");
    ASSERT_TRUE(dom_.find(connecting));
    EXPECT_EQ(dom_.text(dom_.get(connecting)), "Connecting…");
    EXPECT_FALSE(s()->desktop.notice.peek());
    if (c.came_up) {
      emit(ev::Joined{}, i);
      EXPECT_FALSE(dom_.find(connecting));
      EXPECT_EQ(s()->voice.voice_channel.peek(), "v");
    }
    emit(ev::Ended{"v", c.error}, i);
    EXPECT_FALSE(s()->voice.voice_channel.peek());
    EXPECT_FALSE(dom_.find(connecting));
    EXPECT_EQ(s()->desktop.notice.peek(), c.notice);
  }
}

TEST_F(VoicePanelTest, AJoinWaitingForTheConnectionSaysConnectingAndLeavingEndsIt) {
  // The status changes before the click, so the join waits in voice_resume and no session starts.
  s()->server.conn_statuses.write()->insert_or_assign(address, state::ConnStatus::Reconnecting);
  settle();
  dom_.click(row("v"));
  EXPECT_TRUE(sessions.empty());
  ASSERT_TRUE(s()->voice.voice_resume.peek());
  EXPECT_TRUE(dom_.find(ui::by_class("voice-connecting"))) << "the queued join";

  s()->server.conn_statuses.write()->insert_or_assign(address, state::ConnStatus::Connected);
  engine_control::resume_voice(s(), address);
  settle();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(dom_.find(ui::by_class("voice-connecting"))) << "the session on its way";
  // Joined was never sent, so leaving has to clear the connecting mark by itself.
  engine_control::leave_voice(s());
  settle();
  EXPECT_FALSE(dom_.find(ui::by_class("voice-connecting")));
  EXPECT_FALSE(s()->voice.voice_connecting.peek());
}

TEST_F(VoicePanelTest, ADoubleClickWatchesTheStreamAndTheViewersEventsReachTheState) {
  dom_.click(row("v"));
  // Both producers are announced before the double click, because the viewer's inputs carry their
  // ids: p1 for the picture, pa for the sound.
  emit(ev::VideoStream{"u1", "p1", std::nullopt, std::nullopt, std::nullopt});
  emit(ev::ShareAudio{"u1", "pa"});
  dom_.fire(member_row("u1"), ui::EventKind::dblclick);
  settle();
  ASSERT_EQ(viewers.size(), 1u);
  // A reference into viewers, valid until the next viewer is pushed, which may reallocate the
  // vector; the session id is therefore copied before the stream is watched again.
  auto& in = viewers[0];
  EXPECT_EQ(in.channel_id, "v");
  EXPECT_EQ(in.producer_id, "p1");
  EXPECT_EQ(in.audio_producer_id, "pa");
  EXPECT_EQ(in.volume->load(), 1.0f);
  {
    // The overlay state is shared under this mutex; the block releases it before further events
    // are handled, as a handler that takes it would otherwise wait forever.
    std::lock_guard lock(in.overlay->mutex);
    EXPECT_EQ(in.overlay->state.title, "user-u1");
    // No window to dock into: a free window from the start, with no pin-back control.
    EXPECT_TRUE(in.overlay->state.popped_out);
    EXPECT_FALSE(in.overlay->state.can_pop_out);
  }
  ASSERT_TRUE(in.ws);
  // Viewers are keyed by producer id, while audio inboxes are keyed by the viewer's session id;
  // the stop must remove both entries.
  ASSERT_TRUE(s()->streams.viewers.peek().contains("p1"));
  EXPECT_TRUE(s()->streams.viewers.peek().at("p1").share_audio);
  EXPECT_TRUE(engine_control::audio(s()).media_sessions->inboxes.contains(in.session_id));
  EXPECT_TRUE(
      dom_.find(by_class("voice-member-badge") && ui::by_attr("title", "You're watching this stream")));

  emit_viewer(vev::Overlay{vev::OverlayKind::Fullscreen});
  EXPECT_EQ(s()->streams.fullscreen_viewer.peek(), "p1");
  emit_viewer(vev::DockRequest{});  // no docking parent: ignored
  EXPECT_EQ(s()->streams.dock_mode.peek(), state::ViewerLayoutMode::Viewer);
  // The stop runs apart from the viewer's task and cancels it.
  emit_viewer(vev::Overlay{vev::OverlayKind::StopViewing});
  EXPECT_FALSE(s()->streams.viewers.peek().contains("p1"));
  EXPECT_FALSE(s()->streams.fullscreen_viewer.peek());
  // The scripted viewer never reads its stop channel, so the message is still there for the test.
  EXPECT_TRUE(in.stop.try_recv());
  EXPECT_FALSE(engine_control::audio(s()).media_sessions->inboxes.contains(in.session_id));
  emit_viewer(vev::Overlay{vev::OverlayKind::Fullscreen});
  EXPECT_FALSE(s()->streams.fullscreen_viewer.peek()) << "nothing of a closed viewer is handled";
  EXPECT_FALSE(
      dom_.find(by_class("voice-member-badge") && ui::by_attr("title", "You're watching this stream")));

  // Watching again is a new viewer session; a second double click stops it.
  const std::string first_session = in.session_id;
  dom_.fire(member_row("u1"), ui::EventKind::dblclick);
  settle();
  ASSERT_EQ(viewers.size(), 2u);
  EXPECT_NE(viewers[1].session_id, first_session);
  dom_.fire(member_row("u1"), ui::EventKind::dblclick);
  settle();
  EXPECT_FALSE(s()->streams.viewers.peek().contains("p1"));
  EXPECT_TRUE(viewers[1].stop.try_recv());
  engine_control::leave_voice(s());
}

TEST_F(VoicePanelTest, TheHeaderOpensServerSettingsAndOnlyItsOwnCloseShutsIt) {
  sign_in_here("admin");
  settle();
  struct Case {
    const char* how;
    std::function<void()> close;
  };
  // The elements are looked up when close runs, since the modal is not there while this table is
  // built.
  const Case cases[] = {
      {"close button", [&] { dom_.click(dom_.get(by_class("us-close"), dom_.get(by_class("ss-modal")))); }},
      {"Escape",
       [&] { dom_.fire(dom_.get(by_class("modal-backdrop")), ui::EventKind::keydown, {.key = "Escape"}); }},
      {"backdrop click", [&] { dom_.click(dom_.get(by_class("modal-backdrop"))); }},
  };
  for (const auto& c : cases) {
    dom_.click(dom_.get(by_class("server-name-btn")));
    settle();
    ASSERT_TRUE(shows("ss-modal")) << c.how;
    EXPECT_EQ(dom_.text(dom_.get(by_class("us-title"))), "General");
    // Nothing gives the permissions back, so the second and third passes also open the settings
    // with an empty list.
    s()->members.my_permissions.set({});  // a change of permissions leaves it open
    settle();
    ASSERT_TRUE(shows("ss-modal")) << c.how;
    c.close();
    settle();
    EXPECT_FALSE(shows("ss-modal")) << c.how;
  }
}

}  // namespace
}  // namespace kestrune::testing
