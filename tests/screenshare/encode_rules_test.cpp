// The encode loop's rules on a clock of the test's own: the cadence keeps
// its beat or restarts after a lag, keyframes are forced on the first frame,
// on request and every 2 s, three failed imports in a row switch to CPU
// copies, the statistics report and its encoder-limited flag, and the
// snapshot's JPEG and message.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "base/base64.hpp"
#include "screenshare/send_encode_rules.hpp"

namespace enc = kestrune::screenshare::send;
using namespace std::chrono_literals;
using EncClock = enc::EncodeClock;

namespace {

const EncClock::time_point kT0 = EncClock::time_point(100s);

TEST(EncodeCadence, KeepsTheBeatUnlessHalfAnIntervalBehind) {
  EXPECT_EQ(enc::Cadence::interval_of(0), 1s);  // no rate: one frame a second
  EXPECT_EQ(enc::Cadence::interval_of(50), 20ms);
  enc::Cadence cadence(20ms);
  EXPECT_FALSE(cadence.deadline());
  struct Step {
    EncClock::duration taken_at;  // since kT0
    EncClock::duration deadline;
  };
  const Step steps[] = {
      {0ms, 20ms},   // the first frame sets the beat
      {21ms, 40ms},  // a little late: the beat holds
      {49ms, 60ms},  // 9 ms late, under half an interval
      {70ms, 90ms},  // 10 ms late: the lag is dropped
      {90ms, 110ms},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(cadence.advance(kT0 + s.taken_at), kT0 + s.deadline);
    EXPECT_EQ(cadence.deadline(), kT0 + s.deadline);
  }
}

TEST(EncodeKeyframes, FirstRequestedAndEveryTwoSeconds) {
  enc::KeyframeClock clock(kT0);
  struct Step {
    EncClock::duration at;
    bool requested;
    bool idr;
  };
  const Step steps[] = {
      {10ms, false, true},                                                    // the first frame
      {40ms, false, false},   {700ms, true, true},                            // a request between frames
      {730ms, false, false},  {2699ms, false, false}, {2700ms, false, true},  // 2 s after the last forced one
      {2730ms, false, false}, {4700ms, false, true},
  };
  for (const auto& s : steps) EXPECT_EQ(clock.decide(s.requested, kT0 + s.at), s.idr) << s.at.count();
}

TEST(EncodeDmaBufFallback, ThreeFailuresInARowSwitchOnce) {
  enc::DmaBufFallback fallback;
  EXPECT_FALSE(fallback.failed());
  EXPECT_FALSE(fallback.failed());
  fallback.succeeded();  // a good frame between: the count starts again
  EXPECT_FALSE(fallback.failed());
  EXPECT_FALSE(fallback.failed());
  EXPECT_TRUE(fallback.failed());
  EXPECT_FALSE(fallback.failed());  // switched already
}

TEST(EncodeStats, ReportsTheWindowAndStartsANewOne) {
  enc::StatsWindow window(kT0);
  for (int i = 0; i < 50; ++i) window.add_frame(2500);
  window.times.render_submit = 50ms;
  window.times.encode = 150ms;
  window.times.capture_starve = 100ms;
  EXPECT_FALSE(window.due(kT0 + 1999ms));
  EXPECT_TRUE(window.due(kT0 + 2s));
  const enc::StatsContext context{"Test GPU", "dma-buf", 1920, 1080, 3840, 2160, 30};
  const auto report = window.report(kT0 + 2500ms, context);
  EXPECT_EQ(report.stats,
            (kestrune::models::ShareStats{"Test GPU", "dma-buf", 1920, 1080, 20.0f, 30, 400.0f, true}));
  EXPECT_EQ(
      report.line,
      "screenshare encode: actually encoding 20.0 frames/sec over the last 2.5s (target 30), 400 kbps out, "
      "1920x1080 from 3840x2160 via dma-buf — avg per frame: render-submit 1.0ms, convert-submit 0.0ms, "
      "gpu-wait 0.0ms, encode 3.0ms, paced-sleep 0.0ms, capture-starve 2.0ms");
  // The next window starts empty: no frames count as one in the averages.
  const auto empty = window.report(kT0 + 4500ms, context);
  EXPECT_EQ(empty.stats.fps, 0.0f);
  EXPECT_EQ(empty.stats.kbps, 0.0f);
}

TEST(EncodeStats, BehindOnlyWhenTheCaptureIsNotToBlame) {
  struct Case {
    int frames;
    EncClock::duration starved;
    std::uint32_t target;
    bool behind;
  };
  const Case cases[] = {
      {54, 0ms, 30, false},    // 27 fps: at least 90 % of the target
      {50, 0ms, 30, true},     // 25 fps, the capture always had a frame
      {50, 499ms, 30, true},   // starved just under a quarter of the window
      {50, 500ms, 30, false},  // a quarter: the capture is the limit
      {0, 0ms, 0, false},      // no target
  };
  for (const auto& c : cases) {
    enc::StatsWindow window(kT0);
    for (int i = 0; i < c.frames; ++i) window.add_frame(100);
    window.times.capture_starve = c.starved;
    EXPECT_EQ(window.report(kT0 + 2s, {.target_fps = c.target}).stats.behind, c.behind)
        << c.frames << " frames, starved " << c.starved.count();
  }
}

TEST(EncodeSnapshot, JpegOfThePreviewInItsMessage) {
  constexpr std::uint32_t w = 36, h = 20;
  std::vector<std::uint8_t> rgba(w * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    rgba[i] = 250, rgba[i + 1] = 10, rgba[i + 2] = 10, rgba[i + 3] = 255;
  const auto jpeg = enc::snapshot_jpeg(rgba, w, h);
  ASSERT_TRUE(jpeg) << jpeg.error().message();
  tjhandle d = tjInitDecompress();
  std::vector<std::uint8_t> back(w * h * 4);
  ASSERT_EQ(tjDecompress2(d, jpeg->data(), jpeg->size(), back.data(), int(w), 0, int(h), TJPF_RGBA, 0), 0);
  tjDestroy(d);
  EXPECT_NEAR(back[(10 * w + 18) * 4], 250, 8);
  EXPECT_NEAR(back[(10 * w + 18) * 4 + 1], 10, 8);

  const auto message = enc::stream_preview("p-1", *jpeg);
  EXPECT_EQ(message["action"], "stream_preview");
  EXPECT_EQ(message["producer_id"], "p-1");
  const auto bytes = kestrune::base::base64::decode_strict(message["jpeg"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), *jpeg);

  EXPECT_FALSE(enc::snapshot_jpeg(std::span(rgba).first(100), w, h));
  EXPECT_FALSE(enc::snapshot_jpeg({}, 0, 0));
}

}  // namespace
