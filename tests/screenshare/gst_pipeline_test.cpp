// The GStreamer encode machinery on pipelines of stock elements with the
// names the NVENC pipeline has ("scale", "scale_caps", "sink"): the caps
// probe's size, the access units and their keyframe flags, forced keyframes,
// the set-up and bus errors, and the end when the queue closes or the stream
// ends; the warm-up's outcomes.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "screenshare/gst_encode_linux.hpp"
#include "screenshare/gst_prewarm.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace gel = kestrune::screenshare::gst_encode_linux;
namespace enc = kestrune::screenshare::send;
namespace rt = kestrune::rt;
using kestrune::testing::LogCapture;
using namespace std::chrono_literals;

namespace {

// The two {} take the output width and height, in that order. Being plain video/x-raw, without the
// CUDA memory feature, the caps suit the stock videoscale used here.
constexpr const char* kRawScaledCaps =
    "video/x-raw,width=(int){},height=(int){},pixel-aspect-ratio=(fraction)1/1";

// A pipeline run on its own thread, as the encode thread runs it.
class RunningPipeline {
 public:
  // Without a flag from the caller the pipeline gets one of its own, initially false, so
  // keyframe() is not null unless a test moves it away.
  RunningPipeline(std::string launch, std::uint32_t max_height, enc::KeyframeFlag keyframe = nullptr)
      : keyframe_(keyframe ? keyframe : std::make_shared<std::atomic<bool>>(false)) {
    // The queue has no bound, so a pipeline can run to its end before the test takes a single
    // unit.
    auto [tx, rx] = rt::unbounded<enc::EncodedFrame>();
    rx_.emplace(std::move(rx));
    // The thread gets its own launch text, the sending end and a share of the keyframe flag. The
    // lambda is mutable because the sender is moved out of it into run_pipeline.
    result_ = std::async(std::launch::async, [launch = std::move(launch), max_height, tx = std::move(tx),
                                              flag = keyframe_]() mutable {
      return gel::run_pipeline({launch, kRawScaledCaps, max_height}, std::move(tx), flag);
    });
  }
  ~RunningPipeline() {
    // The queue must close before the wait: a live source does not end by itself. Leaving it to
    // the members' destructors would hang, since result_ is destroyed before rx_ and a future from
    // std::async blocks until its task ends.
    rx_.reset();
    // The future is no longer valid once result() has taken the outcome.
    if (result_.valid()) result_.wait();
  }

  // The next `n` access units, waiting at most 10 s in all.
  std::vector<enc::EncodedFrame> take(std::size_t n) {
    // On a timeout the list comes back short, so callers check its size. The receiver must still
    // be there: do not call this after close_queue().
    std::vector<enc::EncodedFrame> out;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      if (auto f = rx_->try_recv())
        out.push_back(std::move(*f));
      else
        std::this_thread::sleep_for(2ms);
    }
    return out;
  }
  // Dropping the receiver is what tells the pipeline that nobody is listening.
  void close_queue() { rx_.reset(); }
  // The outcome, once the pipeline has ended (within 10 s).
  std::optional<kestrune::Result<void>> result() {
    // An empty optional means the pipeline is still running, which is different from a pipeline
    // that ended with an error. Call this once at most with an outcome: get() leaves the future
    // without a state to wait on.
    if (result_.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }
  [[nodiscard]] const enc::KeyframeFlag& keyframe() const { return keyframe_; }

 private:
  // Shared with the pipeline's thread, which clears it when it takes a request.
  enc::KeyframeFlag keyframe_;
  std::optional<rt::Receiver<enc::EncodedFrame>> rx_;
  std::future<kestrune::Result<void>> result_;
};

class GstEncodePipeline : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gel::init_gstreamer()); }
};

TEST_F(GstEncodePipeline, ScalesToTheOutputSizeAndHandsEveryBufferOn) {
  // Capturing starts before the pipeline does, or the launch line could be missed.
  const LogCapture logs("info");
  // Taken before the launch, so it is a lower bound for the frames' timestamps.
  const auto start = std::chrono::steady_clock::now();
  RunningPipeline run(
      "videotestsrc is-live=true ! video/x-raw,width=1366,height=768,framerate=30/1 ! videoscale name=scale "
      "! "
      "capsfilter name=scale_caps ! videoconvert ! video/x-raw,format=I420 ! appsink name=sink sync=false",
      720);
  // The height limit of 720 scales 1366 x 768 by 720/768. The width comes to 1280.6 and is cut to
  // 1280.
  const auto frames = run.take(4);
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& f : frames) {
    EXPECT_EQ(f.data.size(), 1280u * 720u * 3u / 2u);  // I420 at 1280 x 720
    EXPECT_TRUE(f.keyframe);                           // raw pictures carry no delta flag
    EXPECT_GE(f.timestamp, start);
  }
  // Strictly greater: two frames sharing a timestamp fail too.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp);
  // The size is logged once for the whole run, not once per frame.
  EXPECT_EQ(logs.count("screenshare (gst): encoding 1280x720 (source 1366x768)"), 1u);
  EXPECT_EQ(logs.count("screenshare (gst): launching pipeline: videotestsrc is-live=true"), 1u);
  // The source has no end of its own, so closing the queue is the ordinary way to stop it, and it
  // must count as success.
  run.close_queue();
  const auto result = run.result();
  ASSERT_TRUE(result.has_value()) << "the pipeline did not stop when its queue closed";
  EXPECT_TRUE(*result) << result->error().message();
}

TEST_F(GstEncodePipeline, ForcedKeyUnitReachesTheEncoder) {
  // vp8enc stands in for NVENC: it answers upstream force-key-unit events
  // and marks its other frames as deltas.
  RunningPipeline run(
      "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=30/1 ! videoscale name=scale ! "
      "capsfilter name=scale_caps ! videoconvert ! vp8enc keyframe-max-dist=100000 deadline=1 ! "
      "appsink name=sink sync=false",
      1080);
  // With a keyframe distance of 100000 the encoder has no periodic keyframe due in this run, so
  // the first frame is the one key picture until a request is made.
  auto first = run.take(6);
  ASSERT_EQ(first.size(), 6u);
  EXPECT_TRUE(first[0].keyframe);
  for (std::size_t i = 1; i < first.size(); ++i) EXPECT_FALSE(first[i].keyframe) << i;

  run.keyframe()->store(true);
  // Frames encoded before the request may still be in the queue, so the keyframe's place is not
  // fixed. Thirty frames, about a second at this rate, leave room for that.
  const auto after = run.take(30);
  ASSERT_EQ(after.size(), 30u);
  // Clearing the flag makes one request yield one forced keyframe instead of one per frame.
  EXPECT_FALSE(run.keyframe()->load()) << "the request is taken and cleared";
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const auto& f) { return f.keyframe; }));
}

TEST_F(GstEncodePipeline, EndOfStreamEndsSuccessfully) {
  RunningPipeline run(
      "videotestsrc num-buffers=5 ! video/x-raw,width=32,height=32 ! videoscale name=scale ! "
      "capsfilter name=scale_caps ! appsink name=sink sync=false",
      1080);
  // The outcome is awaited before a frame is taken, so this also shows that units queued before
  // the end can still be received after it.
  const auto result = run.result();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result) << result->error().message();
  EXPECT_EQ(run.take(5).size(), 5u);
}

TEST_F(GstEncodePipeline, SetUpErrorsNameWhatIsMissing) {
  struct Case {
    std::string launch;
    std::string error;
  };
  // Elements are looked up by name, not by kind, and the messages say cudascale for whatever is
  // named "scale". In the last case that is a videotestsrc, which is found but has just a source
  // pad, so the probe has nowhere to go.
  const Case cases[] = {
      {"videotestsrc ! nvh264enc ! appsink name=sink", "failed to build gstreamer pipeline"},
      {"videotestsrc ! no-such-element", "failed to build gstreamer pipeline"},
      {"appsink name=sink", "parsed gstreamer graph was not a Pipeline"},
      {"videotestsrc ! videoscale name=scale ! capsfilter name=scale_caps ! fakesink",
       "appsink element not found in pipeline"},
      {"videotestsrc ! videoscale name=scale ! capsfilter name=scale_caps ! fakesink name=sink",
       "sink element was not an AppSink"},
      {"videotestsrc ! videoscale name=scale ! appsink name=sink",
       "scale_caps element not found in pipeline"},
      {"videotestsrc ! capsfilter name=scale_caps ! appsink name=sink",
       "cudascale element not found in pipeline"},
      {"videotestsrc name=scale ! capsfilter name=scale_caps ! appsink name=sink",
       "cudascale has no sink pad"},
  };
  for (const auto& c : cases) {
    // The queue stays open here, so the outcome can only come from the failed set-up.
    RunningPipeline run(c.launch, 1080);
    const auto result = run.result();
    ASSERT_TRUE(result.has_value()) << c.launch;
    ASSERT_FALSE(*result) << c.launch;
    EXPECT_EQ(result->error().message(), c.error) << c.launch;
  }
}

TEST_F(GstEncodePipeline, StartAndStreamingFailuresCarryTheBusError) {
  struct Case {
    std::string launch;
    std::string prefix;
  };
  // /dev/full opens normally and refuses writes, so the second pipeline starts and fails later.
  // Unbuffered mode sends the first write straight to the device. A queue after each tee branch
  // gives it its own thread, so neither holds the other up while starting.
  const Case cases[] = {
      // Fails going to READY: the error the source posts is the detail.
      {"filesrc location=/nonexistent/kestrune name=src ! videoscale name=scale ! capsfilter name=scale_caps "
       "! "
       "appsink name=sink",
       "failed to start gstreamer pipeline: Resource not found. (Some("},
      // Starts, then a branch cannot write: an error on the bus while running.
      {"videotestsrc is-live=true ! tee name=t ! queue ! videoscale name=scale ! capsfilter name=scale_caps "
       "! "
       "appsink name=sink t. ! queue ! filesink location=/dev/full buffer-mode=unbuffered",
       "gstreamer pipeline error: "},
  };
  for (const auto& c : cases) {
    RunningPipeline run(c.launch, 1080);
    const auto result = run.result();
    ASSERT_TRUE(result.has_value()) << c.launch;
    ASSERT_FALSE(*result) << c.launch;
    // Just the prefix is compared, as the rest is worded by the elements and holds source
    // positions.
    EXPECT_TRUE(result->error().message().starts_with(c.prefix)) << result->error().message();
  }
}

TEST_F(GstEncodePipeline, QueueClosedWhileNoFrameFlowsStopsTheLoop) {
  // A live source at one frame every 10 s: only the loop's own check can see the close.
  RunningPipeline run(
      "videotestsrc is-live=true ! video/x-raw,width=16,height=16,framerate=1/10 ! videoscale name=scale ! "
      "capsfilter name=scale_caps ! appsink name=sink sync=false",
      1080);
  // The first frame proves that the loop is running. The next is ten seconds away, so a loop that
  // noticed the close only when handing over a frame would still be waiting.
  ASSERT_EQ(run.take(1).size(), 1u);
  run.close_queue();
  const auto result = run.result();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
}

// The probe on a pipeline the test feeds itself, so the source can change size.
class GstCapsProbe : public ::testing::Test {
 protected:
  // Builds the pipeline, then connects the counter and the probe before going to PLAYING, so that
  // neither the first caps nor the first buffer can pass unseen.
  void SetUp() override {
    ASSERT_TRUE(gel::init_gstreamer());
    GError* err = nullptr;
    pipeline_ = gst_parse_launch(
        "appsrc name=feed format=time ! videoscale name=scale ! capsfilter name=scale_caps ! fakesink "
        "name=sink sync=false signal-handoffs=true",
        &err);
    ASSERT_EQ(err, nullptr);
    // gst_parse_launch returns a floating reference; sinking it makes the fixture an owner,
    // matched by the unref in TearDown.
    gst_object_ref_sink(pipeline_);
    // Looking an element up by name gives a new reference. The ones for feed_ and filter_ are kept
    // until TearDown.
    feed_ = gst_bin_get_by_name(GST_BIN(pipeline_), "feed");
    filter_ = gst_bin_get_by_name(GST_BIN(pipeline_), "scale_caps");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    // fakesink emits "handoff" because signal-handoffs is on in the launch text. The handler runs
    // on a streaming thread, hence the atomic counter, whose address must stay good while the
    // pipeline runs.
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer counter) {
                       static_cast<std::atomic<int>*>(counter)->fetch_add(1);
                     }),
                     &through_);
    gst_object_unref(sink);
    GstElement* scale = gst_bin_get_by_name(GST_BIN(pipeline_), "scale");
    GstPad* pad = gst_element_get_static_pad(scale, "sink");
    // The probe sits on the scaler's input, where the source's size is seen, and writes the output
    // size into the capsfilter behind it.
    gel::attach_caps_probe(pad, filter_, 720, kRawScaledCaps);
    // The element still holds its pad, so the probe stays in place after this reference is
    // dropped.
    gst_object_unref(pad);
    gst_object_unref(scale);
    // Only an outright failure is refused: an asynchronous change is normal, as fakesink waits for
    // a first buffer that no test has pushed yet.
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp stopped at its first assertion, before there was a
    // pipeline.
    if (!pipeline_) return;
    // Going to NULL ends the streaming threads, so the handler cannot touch through_ afterwards,
    // and an element must be in this state before its last reference goes.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(feed_);
    gst_object_unref(filter_);
    gst_object_unref(pipeline_);
  }

  void push(int width, int height) {
    const std::string text = "video/x-raw,format=RGBA,width=" + std::to_string(width) +
                             ",height=" + std::to_string(height) + ",framerate=30/1";
    GstCaps* caps = gst_caps_from_string(text.c_str());
    // The caps are set before the buffer is pushed, so the buffer is read with the size it was
    // made for. The appsrc does not take over the caller's reference, hence the unref.
    gst_app_src_set_caps(GST_APP_SRC(feed_), caps);
    gst_caps_unref(caps);
    // RGBA takes four bytes a pixel and its rows need no padding: 640 x 360 makes 921600 bytes.
    // The contents are left unset, since just the sizes matter.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(width) * gsize(height) * 4, nullptr);
    GST_BUFFER_PTS(buffer) = pts_;
    // Timestamps run on across size changes, about one frame apart at 30 frames a second.
    pts_ += 33 * GST_MSECOND;
    // The push takes over the buffer, so it must not be released here.
    gst_app_src_push_buffer(GST_APP_SRC(feed_), buffer);
  }
  // Until `n` buffers have come out of the pipeline in all.
  bool wait_through(int n) {
    // The count covers the whole test and is not reset between pushes.
    return kestrune::testing::eventually([&] { return through_.load() >= n; }, 5s);
  }
  // The filter's caps once set (waiting at most 5 s), as text.
  std::string filter_caps(std::chrono::milliseconds wait = 5s) {
    // The probe runs on a streaming thread some time after push() returns, so the property has to
    // be polled.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      GstCaps* caps = nullptr;
      g_object_get(filter_, "caps", &caps, nullptr);
      std::string text;
      // A capsfilter starts with ANY caps, which here means that the probe has not set a size yet.
      if (caps && !gst_caps_is_any(caps)) {
        gchar* s = gst_caps_to_string(caps);
        // The text is copied before GLib's string is freed.
        text = s;
        g_free(s);
      }
      if (caps) gst_caps_unref(caps);
      // An empty string tells the caller that the time ran out.
      if (!text.empty() || std::chrono::steady_clock::now() >= deadline) return text;
      std::this_thread::sleep_for(5ms);
    }
  }

  GstElement* pipeline_ = nullptr;
  GstElement* feed_ = nullptr;
  GstElement* filter_ = nullptr;
  GstClockTime pts_ = 0;
  // Buffers that have reached fakesink, counted by the handoff handler.
  std::atomic<int> through_{0};
};

TEST_F(GstCapsProbe, FixesTheFirstSizeOnlyAndLogsIt) {
  const LogCapture logs("info");
  push(1366, 768);
  EXPECT_EQ(filter_caps(), "video/x-raw, width=(int)1280, height=(int)720, pixel-aspect-ratio=(fraction)1/1");
  // The source changes size: the output stays as it was.
  push(640, 360);
  // Unchanged caps prove nothing until the new size has got through, so the test waits for the
  // second buffer and then for a third before looking again.
  ASSERT_TRUE(wait_through(2)) << "the new size does not go through";
  push(640, 360);
  ASSERT_TRUE(wait_through(3));
  EXPECT_EQ(filter_caps(), "video/x-raw, width=(int)1280, height=(int)720, pixel-aspect-ratio=(fraction)1/1");
  // The shorter text would also match a line for 640 x 360, so a count of one rules out a second
  // size in the log.
  EXPECT_EQ(logs.count("screenshare (gst): encoding"), 1u);
  EXPECT_EQ(logs.count("screenshare (gst): encoding 1280x720 (source 1366x768)"), 1u);
}

TEST(GstWarmUp, LogsEachOutcome) {
  struct Case {
    std::string launch;
    std::string record;
  };
  // The launch texts stop at the parse, the Pipeline check, the start, or not at all. The records
  // include the level: set-up failures are warnings and a completed warm-up is info.
  const Case cases[] = {
      {std::string(gel::kWarmUpLaunch),
       "warning kestrune_client::screenshare: screenshare (gst prewarm): failed to "
       "build warm-up pipeline: "},
      {"fakesink",
       "warning kestrune_client::screenshare: screenshare (gst prewarm): parsed warm-up graph was not a "
       "Pipeline"},
      {"filesrc location=/nonexistent/kestrune ! fakesink",
       "warning kestrune_client::screenshare: screenshare (gst prewarm): failed to start warm-up pipeline"},
      {"videotestsrc num-buffers=3 is-live=true pattern=black ! video/x-raw,width=192,height=128 ! fakesink "
       "sync=false",
       "info kestrune_client::screenshare: screenshare (gst prewarm): warm-up pipeline complete"},
      // An element's error after the start still completes the warm-up.
      {"videotestsrc is-live=true ! filesink location=/dev/full buffer-mode=unbuffered",
       "info kestrune_client::screenshare: screenshare (gst prewarm): warm-up pipeline complete"},
  };
  for (const auto& c : cases) {
    const LogCapture logs("info");
    // warm_up returns no outcome, so the log is what can be checked. It has logged by the time it
    // returns, and the record may be read at once.
    gel::warm_up(c.launch);
    const auto lines = logs.lines();
    // Exactly one record per run: a failure must not be followed by the line for completion.
    ASSERT_EQ(lines.size(), 1u) << c.launch;
    EXPECT_TRUE(lines[0].starts_with(c.record)) << lines[0];
  }
}

}  // namespace
