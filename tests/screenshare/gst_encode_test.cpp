// The GStreamer encode path's texts and small rules: the launch texts from
// the settings, the warm-up's switch, the NAL types logged for keyframes, a
// bus error's detail and the frame time base.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "screenshare/gst_encode_linux.hpp"
#include "screenshare/gst_prewarm.hpp"
#include "support/temp_dir.hpp"

namespace gel = kestrune::screenshare::gst_encode_linux;
namespace models = kestrune::models;
using kestrune::testing::ScopedEnv;
using namespace std::chrono_literals;

namespace {

// Sets the three fields these tests vary and leaves the others at their defaults.
models::ScreenShareSettings launch_settings(std::uint32_t fps, std::uint32_t kbps,
                                            models::StreamProfile profile) {
  models::ScreenShareSettings s;
  s.fps = fps;
  s.bitrate_kbps = kbps;
  s.profile = profile;
  return s;
}

TEST(GstLaunchText, GameAtSixtyFramesIsTheWholeNvencPipeline) {
  // The whole text is compared, so a changed, added or moved element shows. The names scale,
  // scale_caps and sink matter beyond this text: run_pipeline finds the elements by them. The
  // gop-size of 120 is two seconds at 60 frames.
  EXPECT_EQ(
      gel::encoder_launch(42, launch_settings(60, 6000, models::StreamProfile::Game)),
      "pipewiresrc path=42 do-timestamp=true name=src ! glupload ! cudaupload ! cudascale name=scale ! "
      "video/x-raw(memory:CUDAMemory) ! capsfilter name=scale_caps ! videorate max-rate=60 drop-only=true ! "
      "nvh264enc name=enc bitrate=6000 rc-mode=cbr preset=low-latency-hq gop-size=120 zerolatency=true "
      "repeat-sequence-header=true ! "
      "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au ! "
      "h264parse config-interval=-1 ! appsink name=sink sync=false max-buffers=2 drop=true");
}

TEST(GstLaunchText, ValuesFollowTheSettings) {
  struct Case {
    models::ScreenShareSettings settings;
    std::vector<std::string> pieces;
  };
  // gop-size is twice the frame rate: 30 gives 60, and 0 is raised to 1 and gives 2. The profile
  // picks rc-mode and preset together.
  const Case cases[] = {
      {launch_settings(60, 6000, models::StreamProfile::Quality),
       {"bitrate=6000 rc-mode=vbr preset=hq gop-size=120 ", "max-rate=60 "}},
      {launch_settings(30, 2500, models::StreamProfile::Game),
       {"bitrate=2500 rc-mode=cbr preset=low-latency-hq gop-size=60 ", "max-rate=30 "}},
      // No frame rate is taken as one frame a second, a keyframe every 2 s.
      {launch_settings(0, 800, models::StreamProfile::Quality), {"max-rate=1 ", "gop-size=2 "}},
  };
  for (const auto& c : cases) {
    const std::string launch = gel::encoder_launch(7, c.settings);
    // The pieces end in a space so that a longer number cannot match: "max-rate=1 " is not found
    // in "max-rate=10 ".
    for (const auto& piece : c.pieces) EXPECT_NE(launch.find(piece), std::string::npos) << launch;
  }
}

TEST(GstLaunchText, WarmUpIsFixed) {
  // Length, start and end pin the text without repeating it; an edit in the middle shows if it
  // changes the length.
  EXPECT_EQ(gel::kWarmUpLaunch.size(), 375u);
  EXPECT_TRUE(gel::kWarmUpLaunch.starts_with("videotestsrc num-buffers=3 is-live=true pattern=black ! "));
  EXPECT_TRUE(gel::kWarmUpLaunch.ends_with("cudadownload ! video/x-raw,format=NV12 ! fakesink sync=false"));
}

TEST(GstPrewarmSwitch, OnlyExactlyOneStartsTheWarmUp) {
  struct Case {
    std::optional<std::string> encode, decode;
    bool wanted;
  };
  // Either variable is enough, and its value must be the single character 1, with no trimming and
  // no other words for yes. "\x31\xff" is a 1 followed by a byte that is not valid UTF-8, so a
  // comparison that stops after the first character would wrongly accept it.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"1", std::nullopt, true},
      {std::nullopt, "1", true},
      {"true", "yes", false},
      {"01", std::nullopt, false},
      {" 1", "1 ", false},
      {"", "0", false},
      {"\xff", "\x31\xff", false},
      {"0", "1", true},
  };
  for (const auto& c : cases) {
    // Both variables are given in each round, unset ones as nullopt, so that one case does not
    // decide the next.
    const ScopedEnv encode("KESTRUNE_GST_ENCODE", c.encode);
    const ScopedEnv decode("KESTRUNE_GST_DECODE", c.decode);
    EXPECT_EQ(gel::prewarm_wanted(), c.wanted)
        << c.encode.value_or("(unset)") << " / " << c.decode.value_or("(unset)");
  }
}

TEST(GstNalTypes, ReadsEachUnitsTypeAfterEitherStartCode) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> types;
  };
  // The type is the low five bits of the byte after the start code: 0x67 gives 7, 0x68 gives 8,
  // 0x65 gives 5 and 0xff gives 31. The second case mixes four-byte and three-byte start codes in
  // one buffer.
  const Case cases[] = {
      {{}, {}},
      {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88}, {7, 8, 5}},
      {{0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x41, 0x9a}, {9, 1}},
      {{0x65, 0x88, 0x80}, {}},         // no start code
      {{0, 0, 1, 0x06, 0, 0, 1}, {6}},  // a start code with no unit after it
      {{0, 0, 1, 0xff}, {31}},          // the forbidden and reference bits are not part of the type
  };
  for (const auto& c : cases) EXPECT_EQ(gel::nal_types(c.bytes), c.types);
}

TEST(GstBusError, DetailIsTheMessageAndTheOptionalDebugText) {
  ASSERT_TRUE(gel::init_gstreamer());
  struct Case {
    const char* debug;
    std::string detail;
  };
  // The debug text is written as Some("...") with quotes and newlines escaped, or as None when the
  // message has none, which keeps the detail on one line.
  const Case cases[] = {
      {"gstbasesrc.c(3132): reason not-negotiated",
       R"(Internal data stream error. (Some("gstbasesrc.c(3132): reason not-negotiated")))"},
      {nullptr, "Internal data stream error. (None)"},
      {"line\n\"two\"", R"(Internal data stream error. (Some("line\n\"two\"")))"},
  };
  for (const auto& c : cases) {
    GError* error =
        g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "Internal data stream error.");
    GstMessage* message = gst_message_new_error(nullptr, error, c.debug);
    EXPECT_EQ(gel::bus_error_detail(message), c.detail);
    // The message made its own copy of the error, so both have to be released.
    gst_message_unref(message);
    g_error_free(error);
  }
}

TEST(GstFrameTime, FollowsThePipelineClockFromTheFirstBuffer) {
  // Arrival times are passed in, not read from a clock, so the expected values are exact however
  // slowly the test runs.
  gel::FrameTimeBase base;
  const auto t0 = std::chrono::steady_clock::now();
  // No timestamp: the time it arrived, and no base is set by it.
  EXPECT_EQ(base.at(std::nullopt, t0), t0);
  // The first timestamp ties 1000 ms of pipeline time to its arrival at t0 + 5 ms.
  EXPECT_EQ(base.at(1000ms, t0 + 5ms), t0 + 5ms);
  // It arrives at t0 + 50 ms but is placed 33 ms after the base, at t0 + 38 ms, so jitter in
  // delivery does not reach the frame times.
  EXPECT_EQ(base.at(1033ms, t0 + 50ms), t0 + 5ms + 33ms);
  // With a base already set, a buffer without a timestamp still gets its arrival time.
  EXPECT_EQ(base.at(std::nullopt, t0 + 60ms), t0 + 60ms);
  // An earlier timestamp (the pipeline restarted its clock) anchors anew.
  EXPECT_EQ(base.at(10ms, t0 + 70ms), t0 + 70ms);
  // Counted from the new base: 20 - 10 = 10 ms after t0 + 70 ms.
  EXPECT_EQ(base.at(20ms, t0 + 90ms), t0 + 80ms);
}

}  // namespace
