// The encode thread end to end on Mesa's software Vulkan with the stand-in
// codec: the test screen captured through the test portal, scaled,
// converted and encoded on the GPU path, and the access units decoded back
// to the screen's colours; forced keyframes are IDR pictures; the snapshot
// is the preview read back; the preview
// window shows the share until a press hides it, and closes at the end.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <thread>

#include "base/base64.hpp"
#include "screenshare/gpu.hpp"
#include "screenshare/gst_encode_linux.hpp"
#include "screenshare/send_encode.hpp"
#include "screenshare/send_encode_gpu.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/recording_window.hpp"
#include "support/screencast_portal.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/test_video_codec.hpp"
#include "support/video_source.hpp"

namespace enc = kestrune::screenshare::send;
namespace gpu = kestrune::screenshare::gpu;
namespace rt = kestrune::rt;
using kestrune::testing::ScopedEnv;
using kestrune::testing::TestVideoSource;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLavapipeIcd = kestrune::testing::LavapipeScope::kIcd;
constexpr std::uint32_t kScreenWidth = 128, kScreenHeight = 96;

// BT.709 limited range, as the converter writes it.
std::array<int, 3> yuv_of(std::array<std::uint8_t, 3> rgb) {
  // Channels are scaled to 0..1 first, then luma lands in 16..235 and chroma in 16..240 around
  // 128. Pure red (255, 0, 0) gives y = 0.2126 and so {63, 102, 240}; white gives {235, 128, 128}.
  const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring each colour difference
  // into -0.5..0.5 before the scaling by 224. Rounding to the nearest integer keeps the expected
  // value within half a step.
  return {int(std::lround((y * 219 + 16))), int(std::lround((b - y) / 1.8556 * 224 + 128)),
          int(std::lround((r - y) / 1.5748 * 224 + 128))};
}

TEST(EncodeOnLavapipe, ScreenFramesDecodeBackWithForcedIdrPictures) {
  kestrune::testing::PipeWireDaemon daemon;
  // A program that is not installed skips the test, while a daemon that is installed but does not
  // come up fails it.
  if (daemon.missing()) GTEST_SKIP() << *daemon.missing() << " is not installed";
  ASSERT_TRUE(daemon.ready()) << daemon.report();
  ASSERT_TRUE(std::filesystem::exists(kLavapipeIcd)) << "mesa-vulkan-drivers provides lavapipe";
  const kestrune::testing::LavapipeScope lavapipe;
  // KESTRUNE_GST_ENCODE set to 1 sends run_encode down the GStreamer pipeline, so the variable
  // must not reach this test from the caller's environment.
  const ScopedEnv gst("KESTRUNE_GST_ENCODE", std::nullopt);
  const auto codec = kestrune::testing::test_video_codec();
  TestVideoSource source({.width = kScreenWidth, .height = kScreenHeight, .fps = 30});
  const auto node = source.wait_for_node();
  ASSERT_TRUE(node);
  const kestrune::testing::SessionBus bus;
  const kestrune::testing::ScreenCastPortal portal({.streams = {*node}});
  ASSERT_TRUE(portal.ok());

  kestrune::testing::RecordingWindows windows;
  auto [frames_tx, frames_rx] = rt::unbounded<enc::EncodedFrame>();
  auto [events_tx, events_rx] = rt::unbounded<enc::SendEvent>();
  auto [ws_tx, ws_rx] = rt::unbounded<std::string>();
  enc::SnapshotSink snapshots{"video-1", std::move(ws_tx)};
  const auto keyframe = std::make_shared<std::atomic<bool>>(false);
  enc::ScreenShareConfig config;
  config.settings.fps = 30;
  config.settings.resolution = 1080;
  config.settings.bitrate_kbps = 2000;
  // The thread borrows config, snapshots, keyframe and codec by reference, so they are declared
  // before the future, whose destructor waits for the thread. The two senders are owned by the
  // closure, which is mutable so that they can be moved on into run_encode.
  auto result =
      std::async(std::launch::async, [&, tx = std::move(frames_tx), ev = std::move(events_tx)]() mutable {
        return enc::run_encode(config, std::move(snapshots), std::move(tx), keyframe, std::move(ev), nullptr,
                               codec);
      });
  // Held in an optional so that the test can drop the receiver, which is what ends the thread. It
  // is declared after result and so destroyed before it: when an assertion returns early the queue
  // closes first, and the future's destructor has a thread that can finish.
  std::optional<rt::Receiver<enc::EncodedFrame>> frames(std::move(frames_rx));
  // Collects up to n units and returns fewer if 30 s pass or the thread ends; callers therefore
  // check the size. It must not be called after result.get(), which leaves the future without a
  // state to wait on.
  auto take = [&](std::size_t n) {
    std::vector<enc::EncodedFrame> out;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      if (auto f = frames->try_recv())
        out.push_back(std::move(*f));
      else if (result.wait_for(2ms) == std::future_status::ready)
        break;
    }
    return out;
  };

  auto units = take(6);
  // Too few units with a finished thread means that run_encode returned by itself, and its error
  // says more than a wrong count. get() uses up the future, which is fine because FAIL returns
  // from the test.
  if (units.size() < 6 && result.wait_for(0s) == std::future_status::ready) {
    const auto r = result.get();
    FAIL() << "the encode thread ended: " << (r ? std::string("success") : r.error().message());
  }
  ASSERT_EQ(units.size(), 6u);
  keyframe->store(true);
  // Units encoded before the request may still be queued, so three are taken and the check further
  // down asks only that one of them is the IDR picture.
  auto more = take(3);
  ASSERT_EQ(more.size(), 3u);

  // The snapshot, due 1 s after the start, is the preview read back as a JPEG.
  std::optional<std::string> snapshot;
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       !snapshot && std::chrono::steady_clock::now() < until;) {
    // Waiting for one more unit paces the loop, and it fails at once if the thread ends before a
    // snapshot arrives.
    ASSERT_FALSE(take(1).empty());
    snapshot = ws_rx.try_recv();
  }
  ASSERT_TRUE(snapshot) << "no stream snapshot";
  {
    const auto message = nlohmann::json::parse(*snapshot);
    EXPECT_EQ(message["action"], "stream_preview");
    EXPECT_EQ(message["producer_id"], "video-1");
    const auto jpeg = kestrune::base::base64::decode_strict(message["jpeg"].get<std::string>());
    ASSERT_TRUE(jpeg);
    tjhandle d = tjInitDecompress();
    std::vector<std::uint8_t> rgb(std::size_t(kScreenWidth) * kScreenHeight * 3);
    // A pitch of 0 means tightly packed rows to TurboJPEG, which is what the index (y * width + x)
    // * 3 below relies on.
    const int decoded = tjDecompress2(d, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(),
                                      rgb.data(), int(kScreenWidth), 0, int(kScreenHeight), TJPF_RGB, 0);
    tjDestroy(d);
    ASSERT_EQ(decoded, 0);
    // The points are (96, 24) and (32, 72), the centres of the upper right and lower left
    // quadrants. The first one starts at byte (24 * 128 + 96) * 3 = 9504. The tolerance of 24
    // leaves room for the JPEG's loss.
    for (const auto& [x, y] :
         {std::pair{3 * kScreenWidth / 4, kScreenHeight / 4}, {kScreenWidth / 4, 3 * kScreenHeight / 4}}) {
      const auto expected = TestVideoSource::colour_at(x, y, kScreenWidth, kScreenHeight);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rgb[(std::size_t(y) * kScreenWidth + x) * 3 + c], expected[c], 24) << x << "," << y;
    }
  }

  namespace native_window = kestrune::video::native_window;
  using Windows = std::vector<kestrune::testing::RecordingWindows::Window>;
  // This is a copy of the records at this moment, so the checks after the press ask windows again
  // for the current count.
  const auto opened = windows.windows();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, "Kestrune — you are sharing");
  EXPECT_EQ(opened[0].width, kScreenWidth);  // under 200 lines: the preview keeps the size
  EXPECT_EQ(opened[0].height, kScreenHeight);
  EXPECT_FALSE(opened[0].has_overlay);
  EXPECT_GT(opened[0].frames_seen, 0u);
  ASSERT_FALSE(opened[0].frames.empty());
  EXPECT_TRUE(std::holds_alternative<native_window::frame_source::Rgba>(opened[0].frames.back()));
  // A press on the preview hides it: the window is handed no more pictures.
  windows.press(opened[0].id);
  std::this_thread::sleep_for(500ms);
  // Counted only after the pause, so that a picture already on its way when the press came is not
  // taken for a new one.
  const auto shown = windows.windows()[0].frames_seen;
  ASSERT_EQ(take(10).size(), 10u);
  EXPECT_EQ(windows.windows()[0].frames_seen, shown);
  // Dropping the receiver must come before get(): the thread ends when it can no longer hand a
  // unit over, and counts that as success.
  frames.reset();
  const auto r = result.get();
  EXPECT_TRUE(r) << r.error().message();
  EXPECT_TRUE(windows.wait_for([](const Windows& w) { return w[0].closed; }, 5s)) << "the preview stays open";

  EXPECT_TRUE(units[0].keyframe);
  // NAL unit type 5 is an IDR slice in H.264. Looking into the bytes checks the picture itself and
  // not just the keyframe flag that travels beside it.
  const auto is_idr = [](const enc::EncodedFrame& f) {
    const auto types = kestrune::screenshare::gst_encode_linux::nal_types(f.data);
    return std::find(types.begin(), types.end(), 5) != types.end();
  };
  EXPECT_TRUE(is_idr(units[0]));
  // Six units span about 0.2 s at 30 fps, well inside the 2 s between periodic keyframes, so only
  // the first may be one.
  for (std::size_t i = 1; i < units.size(); ++i) EXPECT_FALSE(units[i].keyframe || is_idr(units[i])) << i;
  EXPECT_TRUE(std::any_of(more.begin(), more.end(), [&](const auto& f) { return f.keyframe && is_idr(f); }));

  // Decoded on a device of our own: the screen's four quadrants come back.
  auto device = gpu::init_encode_device(codec, std::nullopt);
  ASSERT_TRUE(device) << device.error().message();
  auto decoder = gpu::H264Decoder::create(*codec, device->device, device->lock);
  ASSERT_TRUE(decoder) << decoder.error().message();
  std::vector<gpu::DecodedFrame> pictures;
  // The units go in from the first one, in order, because the later pictures refer back to the IDR
  // picture. A call may return no picture or several, so they are gathered and the newest is
  // examined.
  for (const auto& unit : units) {
    auto out = decoder->decode(unit.data);
    ASSERT_TRUE(out) << out.error().message();
    for (auto& p : *out) pictures.push_back(std::move(p));
  }
  ASSERT_FALSE(pictures.empty());
  const auto& last = pictures.back();
  EXPECT_EQ(last.width, kScreenWidth);
  EXPECT_EQ(last.height, kScreenHeight);
  const auto pixels = gpu::read_back(last.texture);
  ASSERT_TRUE(pixels) << pixels.error().message();
  // The first point is (32, 32), eight lines below the centre of its quadrant; the others are (96,
  // 24), (32, 72) and (96, 72), the centres of theirs.
  for (const auto& [x, y] : {std::pair{kScreenWidth / 4, kScreenHeight / 4 + 8},
                             {3 * kScreenWidth / 4, kScreenHeight / 4},
                             {kScreenWidth / 4, 3 * kScreenHeight / 4},
                             {3 * kScreenWidth / 4, 3 * kScreenHeight / 4}}) {
    const auto expected = yuv_of(TestVideoSource::colour_at(x, y, kScreenWidth, kScreenHeight));
    const int luma = pixels->luma[std::size_t(y) * kScreenWidth + x];
    // Chroma has half the resolution both ways and is stored as interleaved Cb, Cr pairs, 64 to a
    // row. For (96, 24) the pair starts at (12 * 64 + 48) * 2 = 1632.
    const std::size_t c = (std::size_t(y / 2) * ((kScreenWidth + 1) / 2) + x / 2) * 2;
    EXPECT_NEAR(luma, expected[0], 12) << x << "," << y;
    EXPECT_NEAR(pixels->chroma[c], expected[1], 12) << x << "," << y;
    EXPECT_NEAR(pixels->chroma[c + 1], expected[2], 12) << x << "," << y;
  }
}

}  // namespace

namespace {

// The Vulkan half on its own: CPU frames in, access units out, the preview's
// pixels, and the dma-buf frames it refuses.
TEST(EncodeGpuHalf, LoadsScalesEncodesAndRefusesOtherFormats) {
  const kestrune::testing::LavapipeScope lavapipe;
  kestrune::testing::RecordingWindows windows;
  auto gpu_half = enc::open_encode_gpu(kestrune::testing::test_video_codec(),
                                       {.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 1000});
  ASSERT_TRUE(gpu_half) << gpu_half.error().message();
  auto& half = **gpu_half;
  EXPECT_FALSE(half.adapter_name().empty());
  EXPECT_FALSE(half.preview_hidden());

  // A uniform grey at twice the output size: scaling by half must leave the value alone, so the
  // preview can be checked against 0x80.
  kestrune::screenshare::capture::Frame frame{
      kestrune::screenshare::capture::Frame::Rgba{640, 480, std::vector<std::uint8_t>(640 * 480 * 4, 0x80)}};
  ASSERT_TRUE(half.load(frame));
  enc::StageTimes times;
  ASSERT_TRUE(half.scale_and_convert(times));
  // The three stages are summed because the test does not care which of them the time falls in. A
  // default StageTimes supplies the zero in the right duration type.
  EXPECT_GT(times.render_submit + times.convert_submit + times.gpu_wait, enc::StageTimes{}.gpu_wait);
  const auto unit = half.encode(true);
  ASSERT_TRUE(unit) << unit.error().message();
  const auto types = kestrune::screenshare::gst_encode_linux::nal_types(*unit);
  EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end()) << "a forced IDR picture";
  ASSERT_TRUE(half.draw_preview());
  const auto preview = half.read_preview();
  ASSERT_TRUE(preview) << preview.error().message();
  // 240 lines are scaled to 200, so the width is 266.67, rounded to 267 and then down to the even
  // 266. The preview is 266 x 200 x 4 = 212800 bytes.
  const auto [pw, ph] = enc::fit_dims(320, 240);
  EXPECT_EQ(preview->size(), std::size_t(pw) * ph * 4);
  EXPECT_NEAR((*preview)[(std::size_t(ph / 2) * pw + pw / 2) * 4], 0x80, 2);

  namespace capture = kestrune::screenshare::capture;
  // The code packs its letters lowest byte first: 'N' is 0x4e, 'V' 0x56, '1' 0x31 and '2' 0x32,
  // which makes the 0x3231564e in the message.
  capture::Frame nv12{
      capture::Frame::DmaBuf{.width = 64, .height = 48, .fourcc = capture::fourcc('N', 'V', '1', '2')}};
  const auto refused = half.load(nv12);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unsupported dma-buf drm format 0x3231564e");
}

}  // namespace
