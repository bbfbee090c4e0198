// The GStreamer decoder's set-up checks on launch texts of stock elements,
// and the copy of a decoded NV12 sample's planes with their strides and the
// errors of samples that cannot be read.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include "screenshare/gst_decode_linux.hpp"
#include "screenshare/gst_encode_linux.hpp"

namespace gdl = kestrune::screenshare::gst_decode_linux;
namespace gel = kestrune::screenshare::gst_encode_linux;

namespace {

// In the last four cases the opposite end of the pipeline is sound, so the message can come from
// nothing but the end under test. In "appsrc name=src ! fakesink", for instance, the source is a
// real appsrc and just the sink lookup is left to fail.
TEST(GstDecoderSetUp, EachCheckNamesWhatIsWrong) {
  struct Case {
    std::string launch;
    std::string error;
  };
  // GStreamer's parser wraps linked elements in a GstPipeline but hands back a lone element as it
  // is, which is why "appsink name=sink" parses and is still refused.
  const Case cases[] = {
      {std::string(gdl::kDecoderLaunch),
       "failed to build gstreamer decode pipeline"},  // no NVIDIA elements here
      {"appsink name=sink", "parsed gstreamer graph was not a Pipeline"},
      {"videotestsrc ! appsink name=sink", "appsrc element not found in decode pipeline"},
      {"fakesrc name=src ! appsink name=sink", "src element was not an AppSrc"},
      {"appsrc name=src ! fakesink", "appsink element not found in decode pipeline"},
      {"appsrc name=src ! fakesink name=sink", "sink element was not an AppSink"},
  };
  for (const auto& c : cases) {
    const auto decoder = gdl::GstH264Decoder::create({}, c.launch);
    ASSERT_FALSE(decoder) << c.launch;
    EXPECT_EQ(decoder.error().message(), c.error) << c.launch;
  }
  // An element that fails on the way to PLAYING: its bus error is the reason.
  const auto decoder = gdl::GstH264Decoder::create(
      {},
      "appsrc name=src ! tee name=t ! queue ! appsink name=sink t. ! queue ! filesink "
      "location=/nonexistent/kestrune/out");
  // Both named elements exist with the right types, so set-up gets past the lookups. The second
  // tee branch then stops the start, because filesink cannot open a file in a directory that does
  // not exist.
  ASSERT_FALSE(decoder);
  // The text after the prefix comes from the element, so it is left out of the comparison.
  EXPECT_TRUE(decoder.error().message().starts_with("failed to start gstreamer decode pipeline: "))
      << decoder.error().message();
}

// Caps, buffers and samples need GStreamer initialised first, even though these tests run no
// pipeline.
class GstNv12Sample : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gel::init_gstreamer()); }

  // A sample of `caps` whose buffer holds `bytes`.
  static GstSample* sample(const char* caps_text, std::vector<std::uint8_t> bytes) {
    GstCaps* caps = caps_text ? gst_caps_from_string(caps_text) : nullptr;
    // The bytes are copied into the buffer, so the vector may go when this function returns.
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GstSample* s = gst_sample_new(buffer, caps, nullptr, nullptr);
    // The sample holds its own references to the buffer and the caps, so the local ones are given
    // up here. The caller owns the returned sample and must unref it.
    gst_buffer_unref(buffer);
    if (caps) gst_caps_unref(caps);
    return s;
  }
};

TEST_F(GstNv12Sample, PlanesAreCopiedWithoutTheirRowPadding) {
  // 6 x 5 NV12: GStreamer pads the rows to 8 bytes; the chroma plane has 3 rows.
  const char* caps = "video/x-raw,format=NV12,width=6,height=5,framerate=0/1";
  GstVideoInfo info;
  GstCaps* parsed = gst_caps_from_string(caps);
  const bool read = gst_video_info_from_caps(&info, parsed);
  gst_caps_unref(parsed);
  ASSERT_TRUE(read);
  // The loops below and the expected sizes use a luma stride of 8 as a literal; this stops the
  // test if GStreamer lays the rows out differently.
  ASSERT_EQ(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), 8);
  // The padding keeps 0xEE (238). Pixel values reach at most 45 in luma and 125 in chroma, so a
  // copied padding byte cannot pass for a pixel.
  std::vector<std::uint8_t> bytes(GST_VIDEO_INFO_SIZE(&info), 0xEE);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      bytes[GST_VIDEO_INFO_PLANE_OFFSET(&info, 0) + y * 8 + x] = std::uint8_t(y * 10 + x);
  // Five luma rows need three chroma rows, as the odd height rounds up. A chroma row is 6 bytes:
  // three interleaved U and V pairs.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x)
      bytes[GST_VIDEO_INFO_PLANE_OFFSET(&info, 1) + y * GST_VIDEO_INFO_PLANE_STRIDE(&info, 1) + x] =
          std::uint8_t(100 + y * 10 + x);
  GstSample* s = sample(caps, bytes);
  const auto picture = gdl::read_nv12_sample(s);
  // The sample goes before the picture is looked at, so the picture must own its planes.
  gst_sample_unref(s);
  ASSERT_TRUE(picture) << picture.error().message();
  EXPECT_EQ(picture->width, 6u);
  EXPECT_EQ(picture->height, 5u);
  // 6 x 5 and 6 x 3 bytes; with the padding kept they would be 40 and 24.
  ASSERT_EQ(picture->luma.size(), 30u);
  ASSERT_EQ(picture->chroma.size(), 18u);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(picture->luma[y * 6 + x], y * 10 + x);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(picture->chroma[y * 6 + x], 100 + y * 10 + x);
}

TEST_F(GstNv12Sample, UnreadableSamplesSayWhy) {
  struct Case {
    const char* caps;
    std::size_t bytes;
    std::string error;
  };
  // The samples get further one by one: no caps, caps without a format, then 100 bytes where 64 x
  // 64 NV12 needs 6144. The 16 bytes of the GRAY8 sample fill its 4 x 4 picture exactly, so it
  // maps and fails just for want of a second plane.
  const Case cases[] = {
      {nullptr, 48, "decoded sample has no caps"},
      {"video/x-raw,width=4,height=4", 48,
       "invalid decoded video info: Failed to create VideoInfo from caps"},
      {"video/x-raw,format=NV12,width=64,height=64,framerate=0/1", 100,
       "failed to map decoded NV12 frame: Failed to map VideoFrame"},
      {"video/x-raw,format=GRAY8,width=4,height=4,framerate=0/1", 16,
       "no UV plane in decoded frame: Plane index higher than number of planes"},
  };
  for (const auto& c : cases) {
    GstSample* s = sample(c.caps, std::vector<std::uint8_t>(c.bytes));
    const auto picture = gdl::read_nv12_sample(s);
    gst_sample_unref(s);
    ASSERT_FALSE(picture) << c.error;
    EXPECT_EQ(picture.error().message(), c.error);
  }
  // This sample lacks caps as well as a buffer, so the expected message also fixes that the buffer
  // is checked first.
  GstSample* empty = gst_sample_new(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(gdl::read_nv12_sample(empty).error().message(), "decoded sample has no buffer");
  gst_sample_unref(empty);
}

}  // namespace
