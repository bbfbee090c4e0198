// The stream viewer's session against scripted replies, with the recording
// window and a GPU-less video component: the requests and the video consume
// capabilities, share audio's optional steps, what is closed after a stop or
// failure, the window and its events, and that Ended always comes last.
#include <gtest/gtest.h>

#include <mutex>

#include "rt/runtime.hpp"
#include "screenshare/viewer.hpp"
#include "screenshare/viewer_signalling.hpp"
#include "signalling_script.hpp"
#include "support/fake_audio.hpp"
#include "support/log_capture.hpp"
#include "support/recording_window.hpp"
#include "viewer_fixture.hpp"

namespace kestrune::screenshare::viewer {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

using scripted::connected;
using scripted::created;
using scripted::error;

// The server's capabilities with H.264 at payload type 102 and, unless `opus` is false, Opus at
// 100. The MIME type is a parameter so that a test can vary its case or name another codec.
Json caps(bool opus = true, std::string h264_mime = "video/H264") {
  Json codecs = Json::array({scripted::codec(std::move(h264_mime), 102)});
  if (opus) codecs.push_back(scripted::codec("audio/opus", 100));
  return scripted::capabilities(std::move(codecs));
}
// A consume reply whose parameters hold one encoding; an empty object or a negative ssrc in it
// makes the replies that lack a usable SSRC.
Json consumed(std::string producer, Json encoding) {
  return scripted::consumed_with(producer, {{"encodings", Json::array({std::move(encoding)})}});
}

// Plays the server, the window system and the audio host around one session, and records the
// events it emits. `runtime` is the first member, so it is destroyed after the others.
struct ViewerSession : ::testing::Test, scripted::ScriptedSignalling {
  rt::Runtime runtime;
  std::shared_ptr<gpu::VideoComponent> component = std::make_shared<test::ScriptedComponent>();
  testing::RecordingWindows windows;
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  std::mutex events_mutex;
  std::vector<ViewerEvent> events;

  // Opens new signalling ends, so a test calls it before it sends replies, and once per case in a
  // loop. The event callback captures `this`: the session must be over before the fixture goes.
  ViewerArgs args(std::optional<std::string> audio_producer = std::nullopt) {
    auto ends = open_signalling();
    return ViewerArgs{.session_id = "s1",
                      .channel_id = "ch",
                      .producer_id = "video",
                      .audio_producer_id = std::move(audio_producer),
                      .audio = {},
                      .audio_host = host,
                      .video = component,
                      .volume = std::make_shared<rt::AtomicF32>(1.0f),
                      .overlay = std::make_shared<video::overlay::SharedOverlay>(),
                      .inbox = std::move(ends.inbox),
                      .events =
                          [this](ViewerEvent e) {
                            // count() reads the list while the session may still be adding to it.
                            std::lock_guard lock(events_mutex);
                            events.push_back(std::move(e));
                          },
                      .ws = std::move(ends.ws),
                      .stop = std::move(ends.stop)};
  }
  template <class E>
  std::size_t count() {
    std::lock_guard lock(events_mutex);
    return std::ranges::count_if(events, [](const auto& e) { return std::holds_alternative<E>(e); });
  }
  std::optional<std::uint64_t> open_window() {
    for (const auto& w : windows.windows())
      if (w.open) return w.id;
    return std::nullopt;
  }
  // Runs the thread body until the session's end, closing the window once it is up.
  void run_until_window_then_close(ViewerArgs a) {
    // The session needs the UI loop to turn, so the waits go through run_ui_until instead of
    // blocking. A failed ASSERT returns from this helper alone, and the caller's checks still run.
    auto handle = rt::spawn(run_viewer(std::move(a)));
    ASSERT_TRUE(rt::run_ui_until([&] { return open_window().has_value(); }, 10s));
    windows.user_close(*open_window());
    ASSERT_TRUE(rt::run_ui_until([&] { return handle.ended(); }, 10s));
  }
};

TEST_F(ViewerSession, ConsumesTheVideoWithItsCapabilitiesAndClosesItWhenTheWindowCloses) {
  testing::LogCapture log;
  auto a = args();
  // Three things at once: the MIME type differs in case from the one expected in the request
  // below, the ssrc is 2^32 + 1 and so does not fit 32 bits, and an RTX ssrc is present. The
  // session has to accept all of them and open its window.
  reply({caps(false, "VIDEO/h264"), created(), connected(),
         consumed("video", {{"ssrc", 4294967297ull}, {"rtx", {{"ssrc", 7}}}})});
  run_until_window_then_close(std::move(a));

  auto consumes = requests();
  std::vector<Json> consume, close;
  for (auto& r : consumes) {
    if (r["action"] == "consume") consume.push_back(r);
    if (r["action"] == "close_consumer") close.push_back(r);
  }
  ASSERT_EQ(consume.size(), 1u) << "no share-audio producer: no second consume";
  const Json& codecs = consume[0]["rtp_capabilities"]["codecs"];
  EXPECT_EQ(codecs[0]["mimeType"], "video/H264");
  EXPECT_EQ(codecs[0]["preferredPayloadType"], 102);
  EXPECT_EQ(codecs[0]["parameters"]["profile-level-id"], "42e01f");
  EXPECT_EQ(codecs[0]["rtcpFeedback"],
            Json::array({{{"type", "nack"}}, {{"type", "nack"}, {"parameter", "pli"}}}));
  // The server offered just H.264 here, so the viewer adds the RTX entry itself: its payload type
  // is 102 + 1 = 103, and `apt` points back to 102, the stream it repairs.
  EXPECT_EQ(codecs[1]["mimeType"], "video/rtx");
  EXPECT_EQ(codecs[1]["preferredPayloadType"], 103);
  EXPECT_EQ(codecs[1]["parameters"]["apt"], 102);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0], Json({{"action", "close_consumer"}, {"consumer_id", "c-video"}}));

  auto window = windows.windows().front();
  EXPECT_EQ(window.title, "Screen Share");
  EXPECT_EQ(window.width, 1280u);
  EXPECT_EQ(window.height, 720u);
  EXPECT_TRUE(window.has_overlay);
  EXPECT_TRUE(window.gpu) << "the window made its device through the hand-over";
  EXPECT_EQ(count<viewer_event::WindowOpened>(), 1u);
  EXPECT_EQ(count<viewer_event::Ended>(), 1u);
  EXPECT_TRUE(std::holds_alternative<viewer_event::Ended>(events.back()));
  EXPECT_EQ(log.count("viewer consume got RTX ssrc 7"), 1u);
  EXPECT_EQ(log.count("screenshare viewer session"), 0u) << "a closed window is a normal end";
}

TEST_F(ViewerSession, ShareAudioProblemsLeaveTheVideo) {
  struct Case {
    Json audio_reply;
    std::size_t closes;  // close_consumer requests at the end
    const char* warning;
  };
  // `closes` counts the video consumer as well: 1 means that one alone, 2 the video and the share
  // audio.
  const Case cases[] = {
      {error("no audio"), 1, "share-audio consume failed, continuing video-only"},
      {consumed("audio", Json::object()), 1, "share-audio consume had no ssrc"},
      // Consumed, but this host has no output device: that consumer is closed too.
      {consumed("audio", {{"ssrc", 9}}), 2, "share-audio output failed: no output device"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    auto a = args("audio");
    reply({caps(), created(), connected(), consumed("video", {{"ssrc", 5}}), c.audio_reply});
    // This needs a window to open, which shows that the audio problem did not stop the video.
    run_until_window_then_close(std::move(a));
    EXPECT_EQ(requests("close_consumer").size(), c.closes) << c.warning;
    EXPECT_EQ(log.count(c.warning), 1u) << c.warning;
  }
}

TEST_F(ViewerSession, WithoutAnOpusCodecTheShareAudioIsNotAskedFor) {
  testing::LogCapture log;
  auto a = args("audio");
  // Four replies are enough: without Opus the session must not send the consume request that a
  // fifth would answer.
  reply({caps(false), created(), connected(), consumed("video", {{"ssrc", 5}})});
  run_until_window_then_close(std::move(a));
  EXPECT_EQ(requests("consume").size(), 1u);
  EXPECT_EQ(log.count("share-audio"), 0u) << "no warning";
}

TEST_F(ViewerSession, FailuresAndStopsBeforeTheConsumerCloseNothing) {
  struct Case {
    std::vector<Json> replies;
    bool stop;
    const char* log_line;
  };
  // The stop case has no replies at all. The others fail at a later step each: the codec search,
  // the refused consume, then the SSRC inside a consume reply that was granted.
  const Case cases[] = {
      {{}, true, "screenshare viewer session cancelled"},
      {{caps(true, "video/vp8")}, false, "screenshare viewer session: no H.264 codec in server capabilities"},
      {{caps(), created(), connected(), error("gone")},
       false,
       "screenshare viewer session: the server would not send this stream"},
      {{caps(), created(), connected(), consumed("video", {{"ssrc", -1}})},
       false,
       "screenshare viewer session: consumed rtp_parameters had no ssrc"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    auto a = args();
    // Replies and stop are queued before the session starts, so block_on_ui can run it to its end
    // with nobody feeding it.
    for (const auto& r : c.replies) inbox->send(r);
    if (c.stop) stop->send();
    rt::block_on_ui(run_viewer(std::move(a)));
    EXPECT_EQ(log.count(c.log_line), 1u) << c.log_line;
    EXPECT_TRUE(windows.windows().empty()) << c.log_line;
    EXPECT_EQ(count<viewer_event::Ended>(), 1u);
    // The fixture lives through all the cases; with the old events kept, the next case would count
    // two Ended.
    events.clear();
    // A consumer without an SSRC is the session's own: the issue closes it too.
    const auto closes = requests("close_consumer").size();
    EXPECT_EQ(closes, std::string_view(c.log_line).ends_with("no ssrc") ? 1u : 0u) << c.log_line;
  }
}

TEST_F(ViewerSession, AWindowWithoutADeviceEndsTheSessionAndClosesTheConsumer) {
  // The session must meet this recorder, whose device creation fails, in place of the fixture's
  // `windows`.
  testing::RecordingWindows failing({.fail_device = true});
  testing::LogCapture log;
  auto a = args();
  reply({caps(), created(), connected(), consumed("video", {{"ssrc", 5}})});
  rt::block_on_ui(run_viewer(std::move(a)));
  EXPECT_EQ(log.count("screenshare viewer session: could not set up a GPU device for the video window"), 1u);
  // The consumer was granted before the window was tried, so it has to be closed although no
  // picture was shown.
  EXPECT_EQ(requests("close_consumer").size(), 1u);
}

TEST_F(ViewerSession, WindowInputReachesTheOwner) {
  auto a = args();
  reply({caps(), created(), connected(), consumed("video", {{"ssrc", 5}})});
  auto handle = rt::spawn(run_viewer(std::move(a)));
  ASSERT_TRUE(rt::run_ui_until([&] { return !windows.windows().empty(); }, 10s));
  const auto id = windows.windows().front().id;
  windows.double_click(id);
  windows.press(id);
  // Both events are awaited before the stop, since a session stopped at once could end before it
  // has passed the input on.
  ASSERT_TRUE(rt::run_ui_until(
      [&] { return count<viewer_event::DoubleClick>() == 1 && count<viewer_event::Press>() == 1; }, 10s));
  stop->send();
  ASSERT_TRUE(rt::run_ui_until([&] { return handle.ended(); }, 10s));
  EXPECT_TRUE(windows.windows().front().closed) << "the session closes its window";
  EXPECT_EQ(requests("close_consumer").size(), 1u);
}

}  // namespace
}  // namespace kestrune::screenshare::viewer
