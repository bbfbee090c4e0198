// A stream viewer's events applied by its task, with a docking parent: the
// window coming up and the remembered look taken up once, docking, selection,
// fullscreen, pop-out and the end. A scripted viewer stands in for the engine.

#include <mutex>

#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/stream_viewers.hpp"
#include "engine_control/voice_call.hpp"
#include "state/state_fixture.hpp"

namespace kestrune::testing {
namespace {

namespace vev = engine_control::viewer::viewer_event;
using state::ViewerPlacement;

// Records what the window manager was asked.
class WindowRecorder final : public video::native_window::EventProxy {
 public:
  // Answers true, so the sender takes the event as delivered.
  bool send(video::native_window::UserEvent event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    return true;
  }
  std::mutex mutex;
  std::vector<video::native_window::UserEvent> events;
};

// Puts a lambda in place of the viewer engine's starter, so that a test plays the engine's part.
// open() has a viewer started and its inputs stored, emit() sends an event through the newest
// inputs, and settle() lets the viewer's task apply it before the test looks at the state.
class StreamViewerTest : public StateTest {
 protected:
  StreamViewerTest() {
    sign_in_two_servers();
    s->voice.voice_channel.set("v1");
    // The stored inputs keep the sending end of the event channel, which is the way emit() reaches
    // the viewer's task.
    engines().starters.viewer = [this](engine_control::viewer::ViewerInputs in) {
      started.push_back(std::move(in));
    };
  }
  // Always the same stream: producer p1 of user u1, called Uma, in channel v1. The tests' ids and
  // notices rely on these names.
  void open(std::optional<state::StreamResume> resume = std::nullopt) {
    engine_control::open_viewer(s, "v1", "u1", "Uma", "p1", std::move(resume));
    settle();
  }
  // The assertion keeps back() off an empty vector. In a helper it leaves only the helper, so the
  // test itself goes on after the failure.
  void emit(engine_control::viewer::ViewerEvent e) {
    ASSERT_FALSE(started.empty());
    started.back().events.send(std::move(e));
    settle();
  }
  void window_opens() { emit(vev::WindowOpened{{proxy, 7, nullptr}}); }
  // Gives nullopt when p1 has no entry, which is not the same as Docked: a select request acts on
  // a Docked entry and ignores a missing one.
  [[nodiscard]] std::optional<ViewerPlacement> placement() const {
    const auto& all = s->streams.viewer_placements.peek();
    auto found = all.find("p1");
    return found == all.end() ? std::nullopt : std::optional(found->second);
  }

  std::shared_ptr<WindowRecorder> proxy = std::make_shared<WindowRecorder>();
  // Grows with each start and is not emptied between them, hence back() for the viewer opened
  // last.
  std::vector<engine_control::viewer::ViewerInputs> started;
};

TEST_F(StreamViewerTest, TheFirstWindowTakesUpTheRememberedLookOnce) {
  struct Case {
    const char* what;
    bool popped_out, fullscreen, focused;
    std::optional<ViewerPlacement> placement;
    bool fullscreen_after, focused_after;
  };
  // In the first row all three wishes are set: the pop-out is applied, fullscreen is dropped and
  // the selection stays. The second row has no pop-out, so fullscreen is applied and no placement
  // is entered.
  const Case cases[] = {
      {"popped out wins over fullscreen", true, true, true, ViewerPlacement::PoppedOut, false, true},
      {"fullscreen and selected", false, true, true, std::nullopt, true, true},
      {"nothing", false, false, false, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    // Ends the viewer of the row before, so that open() starts a new one. It has to come before
    // the selection is set, because closing also clears the marks that name p1. In the first row
    // there is nothing to close, which is allowed.
    engine_control::close_viewer(s, "p1");
    s->streams.focused_viewer.set(c.focused ? std::optional<std::string>("p1")
                                            : std::nullopt);  // set outright, never toggled
    state::StreamResume resume;
    resume.popped_out = c.popped_out;
    resume.fullscreen = c.fullscreen;
    resume.focused = c.focused;
    open(resume);
    {
      // The overlay's state has a mutex of its own, so it is read under that lock. No window is up
      // yet: popping out is possible, but the remembered pop-out is not applied.
      std::lock_guard lock(started.back().overlay->mutex);
      EXPECT_TRUE(started.back().overlay->state.can_pop_out) << c.what;
      EXPECT_FALSE(started.back().overlay->state.popped_out) << c.what;
    }
    window_opens();
    EXPECT_TRUE(s->streams.viewers.peek().at("p1").window) << c.what;
    EXPECT_EQ(placement(), c.placement) << c.what;
    // Comparing an empty optional with "p1" gives false, so this covers both "no viewer" and
    // "another viewer".
    EXPECT_EQ(s->streams.fullscreen_viewer.peek() == "p1", c.fullscreen_after) << c.what;
    EXPECT_EQ(s->streams.focused_viewer.peek() == "p1", c.focused_after) << c.what;
    // A second window does not apply the record again.
    s->streams.fullscreen_viewer.set(std::nullopt);
    // The fullscreen row is the telling one: applying the record again would set the mark that was
    // just cleared.
    window_opens();
    EXPECT_FALSE(s->streams.fullscreen_viewer.peek()) << c.what;
  }
}

TEST_F(StreamViewerTest, AWindowForAViewerThatIsGoneIsDroppedButTheRecordStillApplies) {
  state::StreamResume resume;
  resume.fullscreen = true;
  open(resume);
  // Closed from elsewhere without cancelling.
  s->streams.viewers.write()->erase("p1");
  // Takes the link out of the map without destroying it. The node handle now owns it, so the task
  // is still there to receive the window event.
  auto links = engine_control::viewer_links(s).extract("p1");
  window_opens();
  EXPECT_FALSE(s->streams.viewers.peek().contains("p1"));
  EXPECT_EQ(s->streams.fullscreen_viewer.peek(), "p1");
  // Lets the task go before the node handle that owns its link is destroyed at the end of the
  // test.
  links.mapped().task.detach();
}

TEST_F(StreamViewerTest, DockSelectFullscreenAndPopOutFollowThePlacement) {
  open();
  window_opens();
  // Select only for a docked viewer: no entry or another placement changes nothing.
  emit(vev::SelectRequest{});
  EXPECT_FALSE(s->streams.focused_viewer.peek());
  s->streams.viewer_placements.set({{"p1", ViewerPlacement::Mini}});
  emit(vev::SelectRequest{});
  EXPECT_FALSE(s->streams.focused_viewer.peek());
  s->streams.viewer_placements.set({{"p1", ViewerPlacement::Docked}});
  emit(vev::SelectRequest{});
  EXPECT_EQ(s->streams.focused_viewer.peek(), "p1");
  // A second request for the viewer already selected takes the selection away again.
  emit(vev::SelectRequest{});
  EXPECT_FALSE(s->streams.focused_viewer.peek());

  // Fullscreen toggles, and moves from another viewer to this one.
  s->streams.fullscreen_viewer.set("p0");
  emit(vev::Overlay{vev::OverlayKind::Fullscreen});
  EXPECT_EQ(s->streams.fullscreen_viewer.peek(), "p1");
  emit(vev::Overlay{vev::OverlayKind::Fullscreen});
  EXPECT_FALSE(s->streams.fullscreen_viewer.peek());

  // Pop out and pin back; a dock request pins back a popped-out viewer and
  // otherwise brings the viewer forward from the chat layout.
  emit(vev::Overlay{vev::OverlayKind::TogglePopOut});
  EXPECT_EQ(placement(), ViewerPlacement::PoppedOut);
  EXPECT_FALSE(proxy->events.empty());
  emit(vev::Overlay{vev::OverlayKind::TogglePopOut});
  EXPECT_EQ(placement(), std::nullopt);
  emit(vev::Overlay{vev::OverlayKind::TogglePopOut});
  // Set while p1 is popped out, to tell the two uses of a dock request apart. The first one
  // removes the pop-out and leaves Chat alone; the second finds no pop-out and changes the layout
  // to Viewer.
  s->streams.dock_mode.set(state::ViewerLayoutMode::Chat);
  emit(vev::DockRequest{});
  EXPECT_EQ(placement(), std::nullopt);
  EXPECT_EQ(s->streams.dock_mode.peek(), state::ViewerLayoutMode::Chat);
  emit(vev::DockRequest{});
  EXPECT_EQ(s->streams.dock_mode.peek(), state::ViewerLayoutMode::Viewer);
}

TEST_F(StreamViewerTest, TheEndForgetsTheViewerAndItsMarks) {
  open();
  // Copied while the viewer is open, because the id is needed after the end to see that its inbox
  // is gone.
  const std::string session_id = started[0].session_id;
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.contains(session_id));
  window_opens();
  // Placement, fullscreen and selection are all set by hand, so that the end has something to
  // clear in each.
  s->streams.viewer_placements.set({{"p1", ViewerPlacement::Docked}});
  s->streams.fullscreen_viewer.set("p1");
  s->streams.focused_viewer.set("p1");
  emit(vev::Ended{});
  EXPECT_FALSE(s->streams.viewers.peek().contains("p1"));
  EXPECT_FALSE(engine_control::audio(s).media_sessions->inboxes.contains(session_id));
  EXPECT_EQ(placement(), std::nullopt);
  EXPECT_FALSE(s->streams.fullscreen_viewer.peek());
  EXPECT_FALSE(s->streams.focused_viewer.peek());
}

// A viewer that could not show the stream says why; one that was stopped does not.
TEST_F(StreamViewerTest, AFailedWatchSaysWhy) {
  // Each pair is the error the viewer ends with and the notice expected for it. The name in the
  // notice is the one open() passed.
  for (const auto& [error, notice] :
       std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {"the server would not send this stream",
            "Cannot watch Uma's stream: the server would not send this stream"},
           {std::nullopt, std::nullopt}}) {
    // Cleared in each round, or the notice of the first would still stand when the second expects
    // none.
    s->desktop.notice.set(std::nullopt);
    open();
    emit(vev::Ended{error});
    EXPECT_FALSE(s->streams.viewers.peek().contains("p1"));
    EXPECT_EQ(s->desktop.notice.peek(), notice);
  }
}

TEST_F(StreamViewerTest, WithoutAViewerEngineTheViewerEndsAtOnceAndSaysSo) {
  engines().starters.viewer = {};
  open();
  EXPECT_FALSE(s->streams.viewers.peek().contains("p1"));
  // The failed attempt must not leave an inbox behind, as no viewer is there to read it.
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.empty());
  EXPECT_EQ(s->desktop.notice.peek(), "stream viewing is not available");
}

TEST_F(StreamViewerTest, TheMissingEngineIsLoggedUnderTheStateTarget) {
  // Made before open(), so that the line falls within the capture.
  LogCapture log;
  engines().starters.viewer = {};
  open();
  const std::string text = log.text();
  EXPECT_NE(text.find("[kestrune_client::state] [warning] channel_panel: opening stream p1 failed"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace kestrune::testing
