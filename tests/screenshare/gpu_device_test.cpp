// The GPU stages on Mesa's software Vulkan: the scaler and the NV12
// conversion against a CPU reference, uploads and read-backs, the adapter
// choice with its log lines, the real video component refusing an adapter
// without Vulkan Video, and the stand-in codec's round trip.
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan_xlib.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "screenshare/gpu.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_video_codec.hpp"

namespace gpu = kestrune::screenshare::gpu;
using kestrune::testing::LogCapture;

namespace {

using kestrune::testing::LavapipeScope;
constexpr const char* kLavapipe = LavapipeScope::kIcd;

// Every test runs on lavapipe alone, with the stand-in codec.
class GpuOnLavapipe : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use device_
  // without checking it again.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kLavapipe)) << "mesa-vulkan-drivers provides lavapipe";
    auto device = gpu::init_encode_device(codec_, std::nullopt);
    ASSERT_TRUE(device) << device.error().message();
    device_ = std::move(*device);
  }
  // Members are constructed in this order and destroyed in reverse. The scope therefore comes
  // first: the codec and the device are created and released while it is in force.
  LavapipeScope lavapipe_;
  std::shared_ptr<gpu::VideoComponent> codec_ = kestrune::testing::test_video_codec();
  gpu::EncodeDevice device_;
};

// The fixed seed gives the same picture on every run. Every fourth byte is alpha and stays 255;
// the others take the low eight bits of a generator step.
std::vector<std::uint8_t> random_rgba(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 255 : std::uint8_t(rng());
  return px;
}

// Returns the largest absolute difference between bytes at the same index, and 0 for empty input.
// Different lengths fail the test without ending it, so the loop stops at the shorter span. The
// subtraction is done in int, so a negative difference does not wrap.
int max_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Mirrors how a float is stored in an 8-bit normalised texture: clamp to 0..1, scale by 255, round
// to nearest. An exact half rounds up, so 0.5 becomes 127.5 and then 128.
std::uint8_t unorm(double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// The BT.709 limited-range planes of an RGBA picture, computed on the CPU.
gpu::Nv12Pixels cpu_nv12(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h) {
  gpu::Nv12Pixels out{w, h, {}, {}};
  // Reads one channel as 0..1 from tightly packed rows of four-byte pixels; there is no stride, so
  // w must be the true width.
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) {
    return rgba[(std::size_t(y) * w + x) * 4 + c] / 255.0;
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      double l = 0.2126 * at(x, y, 0) + 0.7152 * at(x, y, 1) + 0.0722 * at(x, y, 2);
      // Limited range squeezes luma into 16..235: black gives 0 + 16 = 16 and white 219 + 16 =
      // 235.
      out.luma.push_back(unorm(l * 219.0 / 255.0 + 16.0 / 255.0));
    }
  }
  // Chroma has one sample per 2x2 block, rounded up so that an odd last row or column still gets
  // one. A 33x17 picture has 17x9 samples.
  for (std::uint32_t cy = 0; cy < (h + 1) / 2; ++cy) {
    for (std::uint32_t cx = 0; cx < (w + 1) / 2; ++cx) {
      // n counts the pixels really inside the picture, because blocks on an odd edge are cut
      // short. At 33x17 the last block holds the single pixel (32, 16). Rounding the block count
      // up guarantees at least one pixel, so the division by n is never by zero.
      double r = 0, g = 0, b = 0, n = 0;
      for (std::uint32_t y = cy * 2; y < std::min(cy * 2 + 2, h); ++y) {
        for (std::uint32_t x = cx * 2; x < std::min(cx * 2 + 2, w); ++x) {
          r += at(x, y, 0), g += at(x, y, 1), b += at(x, y, 2), n += 1;
        }
      }
      r /= n, g /= n, b /= n;
      // Each sample appends two bytes, the blue difference and then the red difference, which is
      // NV12's interleaved order. Black has no colour difference, so both become 0.5, stored as
      // 128.
      out.chroma.push_back(unorm((-0.1146 * r - 0.3854 * g + 0.5 * b) * 224.0 / 255.0 + 0.5));
      out.chroma.push_back(unorm((0.5 * r - 0.4542 * g - 0.0458 * b) * 224.0 / 255.0 + 0.5));
    }
  }
  return out;
}

// GoogleTest's ASSERT macros only work in functions returning void, so this helper, which returns
// the texture, reports failures with EXPECT.
std::shared_ptr<gpu::GpuTexture> uploaded(const gpu::EncodeDevice& d, std::uint32_t w, std::uint32_t h,
                                          std::span<const std::uint8_t> px) {
  auto t = gpu::create_rgba_texture(d.device, w, h, "test source");
  EXPECT_TRUE(t) << t.error().message();
  auto up = gpu::upload_rgba(**t, px);
  EXPECT_TRUE(up) << up.error().message();
  return *t;
}

// The odd width makes a row of 148 bytes, an awkward size for copy alignment. Comparing the whole
// buffer would expose any row padding left in the result.
TEST_F(GpuOnLavapipe, UploadAndReadBackRoundTrip) {
  auto px = random_rgba(37, 19, 1);
  auto t = uploaded(device_, 37, 19, px);
  auto back = gpu::read_back(*t);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, px);
  // The texture needs 37 * 19 * 4 = 2812 bytes, so ten bytes must give an error instead of a
  // partial upload.
  EXPECT_FALSE(gpu::upload_rgba(*t, std::vector<std::uint8_t>(10))) << "a short frame is refused";
}

TEST_F(GpuOnLavapipe, ScalerLetterboxesWithBlackBars) {
  // A uniform picture makes the bars and the picture exact, row by row.
  const std::uint32_t sw = 1920, sh = 1080, tw = 1280, th = 1024;
  std::vector<std::uint8_t> px(std::size_t(sw) * sh * 4);
  for (std::size_t i = 0; i < px.size(); i += 4)
    px[i] = 200, px[i + 1] = 100, px[i + 2] = 50, px[i + 3] = 255;
  auto source = uploaded(device_, sw, sh, px);
  auto scaler = gpu::RgbaScaler::create(device_.device);
  ASSERT_TRUE(scaler) << scaler.error().message();
  auto group = scaler->bind_texture(source);
  ASSERT_TRUE(group);
  auto target = *gpu::create_rgba_texture(device_.device, tw, th, "test target");
  auto done = scaler->draw_scaled(*group, sw, sh, target);
  ASSERT_TRUE(done) << done.error().message();
  // Drawing only submits the work; the wait makes sure the GPU has finished before the target is
  // read.
  ASSERT_TRUE(done->wait());
  auto out = *gpu::read_back(*target);
  // Checks all pixels of a row, allowing the colours one step of rounding while alpha must match
  // exactly, in the bars as well.
  auto row_is = [&](std::uint32_t y, std::array<std::uint8_t, 4> want) {
    for (std::uint32_t x = 0; x < tw; ++x) {
      const auto* p = &out[(std::size_t(y) * tw + x) * 4];
      if (std::abs(p[0] - want[0]) > 1 || std::abs(p[1] - want[1]) > 1 || std::abs(p[2] - want[2]) > 1 ||
          p[3] != want[3])
        return false;
    }
    return true;
  };
  // Rows 151 and 872 are the last bar rows next to the picture and 152 and 871 its outermost rows,
  // so a shift of a single row fails.
  for (std::uint32_t y : {0u, 151u, 872u, 1023u}) EXPECT_TRUE(row_is(y, {0, 0, 0, 255})) << "bar row " << y;
  for (std::uint32_t y : {152u, 500u, 871u})
    EXPECT_TRUE(row_is(y, {200, 100, 50, 255})) << "picture row " << y;
}

TEST_F(GpuOnLavapipe, ScalerHalvesAsTheMeanOfEachBlock) {
  const std::uint32_t w = 64, h = 48;
  auto px = random_rgba(w, h, 2);
  auto source = uploaded(device_, w, h, px);
  auto scaler = *gpu::RgbaScaler::create(device_.device);
  // Half of both sides keeps the aspect ratio, so there are no bars and each target pixel covers
  // exactly one 2x2 source block.
  auto target = *gpu::create_rgba_texture(device_.device, w / 2, h / 2, "test half");
  auto group = *scaler.bind_texture(source);
  ASSERT_TRUE(scaler.draw_scaled(group, w, h, target)->wait());
  std::vector<std::uint8_t> want;
  for (std::uint32_t y = 0; y < h / 2; ++y) {
    for (std::uint32_t x = 0; x < w / 2; ++x) {
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) sum += px[((std::size_t(y) * 2 + dy) * w + x * 2 + dx) * 4 + c];
        // The sum of four bytes is at most 1020; dividing by 4 and then by 255 brings it to 0..1
        // before rounding, so the mean is not truncated by integer division.
        want.push_back(unorm(sum / 4.0 / 255.0));
      }
    }
  }
  EXPECT_LE(max_difference(*gpu::read_back(*target), want), 1);
}

TEST_F(GpuOnLavapipe, Nv12MatchesTheCpuReference) {
  struct Size {
    std::uint32_t w, h;
  };
  for (auto [w, h] : {Size{64, 32}, Size{33, 17}}) {  // odd sizes round the chroma plane up
    auto px = random_rgba(w, h, w);
    // Primaries and extremes in the first pixels.
    const std::uint8_t fixed[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // Copies three bytes per pixel, which leaves the alpha at 255. Both widths exceed five, so all
    // five colours lie in the first row and the black and white checks below can use luma 0 and 1.
    for (std::size_t i = 0; i < std::size(fixed); ++i) std::copy_n(fixed[i], 3, &px[i * 4]);
    auto source = uploaded(device_, w, h, px);
    auto converter = gpu::RgbaToNv12::create(device_.device);
    ASSERT_TRUE(converter) << converter.error().message();
    auto nv12 = *gpu::create_nv12_texture(device_.device, w, h, "test nv12");
    auto done = converter->convert(source, nv12);
    ASSERT_TRUE(done) << done.error().message();
    ASSERT_TRUE(done->wait());
    auto got = *gpu::read_back(nv12);
    auto want = cpu_nv12(px, w, h);
    // One step is allowed because the GPU and the double-precision reference may round a value
    // near a half differently.
    EXPECT_LE(max_difference(got.luma, want.luma), 1) << w << "x" << h;
    EXPECT_LE(max_difference(got.chroma, want.chroma), 1) << w << "x" << h;
    EXPECT_EQ(got.luma[0], 16) << "black";
    EXPECT_EQ(got.luma[1], 235) << "white";
  }
}

TEST_F(GpuOnLavapipe, PreferredNameMatchesExactlyOrWarns) {
  const std::string name = device_.adapter_name();
  {
    // The inner block ends this capture before the next one starts, so the log lines of the two
    // choices are counted apart.
    LogCapture logs("info");
    auto chosen = gpu::init_encode_device(codec_, name);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(logs.count("screenshare: encoding on " + name + " (your choice)"), 1u);
  }
  std::string upper = name;
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // If the name had no lower-case letters, the upper-case copy would be an exact match and the
  // rest would test nothing.
  ASSERT_NE(upper, name);
  LogCapture logs("info");
  // An unknown name is no error: the device is still created, on the adapter the automatic choice
  // gives, and a log line names the one that was not found.
  auto chosen = gpu::init_encode_device(codec_, upper);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->adapter_name(), name);
  EXPECT_EQ(
      logs.count("screenshare: chosen encoder GPU Some(\"" + upper + "\") not found, choosing automatically"),
      1u);
  EXPECT_EQ(logs.count("screenshare: encoding on " + name + " (automatic)"), 1u);
}

TEST_F(GpuOnLavapipe, SharedGpuHandsOverTheSameDevice) {
  auto shared = gpu::shared_gpu(device_);
  EXPECT_EQ(shared.device, device_.device);
  // Vulkan leaves it to the caller to synchronise access to a queue. Whoever receives this queue
  // must therefore also receive the very same mutex, not merely an equal one.
  EXPECT_EQ(shared.queue_lock, device_.lock);
  EXPECT_EQ(shared.instance, device_.instance);
  EXPECT_EQ(shared.queue, device_.device->graphics().queue);
}

TEST_F(GpuOnLavapipe, EncoderSetupRejectsEmptySizesAndLogsItsConfig) {
  LogCapture logs("info");
  auto zero_w = gpu::H264Encoder::create(device_, 0, 720, 30, 2500, kestrune::models::StreamProfile::Quality);
  ASSERT_FALSE(zero_w);
  EXPECT_EQ(zero_w.error().message(), "zero width");
  // An empty size goes through the same retry as any other setup failure. The retry cannot succeed
  // either, so the caller still gets the size error.
  EXPECT_EQ(logs.count(
                "screenshare: Quality encoder setup failed (zero width), retrying with default tuning + VBR"),
            1u);
  auto zero_h = gpu::H264Encoder::create(device_, 1280, 0, 30, 2500, kestrune::models::StreamProfile::Game);
  ASSERT_FALSE(zero_h);
  EXPECT_EQ(zero_h.error().message(), "zero height");

  auto ok = gpu::H264Encoder::create(device_, 320, 240, 30, 2500, kestrune::models::StreamProfile::Game);
  ASSERT_TRUE(ok) << ok.error().message();
  // The IDR period is two seconds of frames: 30 fps gives 60.
  EXPECT_EQ(logs.count("screenshare: encoder config — High profile, quality level 0 of 4 available, tuning "
                       "UltraLowLatency, idr_period 60"),
            1u);
}

TEST_F(GpuOnLavapipe, TooLargeForTheEncoderRetriesThenFails) {
  LogCapture logs("info");
  auto big = gpu::H264Encoder::create(device_, 8192, 4320, 30, 2500, kestrune::models::StreamProfile::Game);
  ASSERT_FALSE(big);
  // Both counts being one shows a single retry: the first attempt fails on the size, the second
  // with default tuning fails too, and no third follows.
  EXPECT_EQ(logs.count("retrying with default tuning + VBR"), 1u);
  EXPECT_EQ(logs.count("tuning Default"), 1u) << "the retry asked once more with default tuning";
}

TEST_F(GpuOnLavapipe, StandInCodecRoundTrip) {
  const std::uint32_t w = 320, h = 240;
  auto encoder = gpu::H264Encoder::create(device_, w, h, 30, 4000, kestrune::models::StreamProfile::Quality);
  ASSERT_TRUE(encoder) << encoder.error().message();
  auto decoder = gpu::H264Decoder::create(*codec_, device_.device, device_.lock);
  ASSERT_TRUE(decoder) << decoder.error().message();
  auto converter = *gpu::RgbaToNv12::create(device_.device);
  auto nv12 = *gpu::create_nv12_texture(device_.device, w, h, "test encoder input");

  // Flat halves: left dark grey, right light grey, so the decoded picture's
  // luma is predictable well within coding loss.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t v = x < w / 2 ? 40 : 200;
      auto* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = p[1] = p[2] = v, p[3] = 255;
    }
  auto source = uploaded(device_, w, h, px);
  std::vector<gpu::DecodedFrame> frames;
  for (int i = 0; i < 3; ++i) {
    // The encoder reads nv12, so the conversion has to be complete before the frame is encoded.
    ASSERT_TRUE(converter.convert(source, nv12)->wait());
    std::vector<std::uint8_t> au;
    {
      // The encode call runs with the device's queue lock held. The block ends before decoding,
      // because the decoder was given the same lock when it was created.
      std::lock_guard lock(*device_.lock);
      auto encoded = encoder->encode(nv12, i == 0);
      ASSERT_TRUE(encoded) << encoded.error().message();
      au = std::move(*encoded);
    }
    // Fatal on purpose, since the next lines index into the access unit.
    ASSERT_GT(au.size(), 4u);
    EXPECT_EQ(au[0], 0);
    EXPECT_EQ(au[1], 0) << "Annex B start code";
    auto out = decoder->decode(au);
    ASSERT_TRUE(out) << out.error().message();
    for (auto& f : *out) frames.push_back(std::move(f));
  }
  ASSERT_EQ(frames.size(), 3u) << "every access unit gives its picture at once";
  EXPECT_EQ(frames[0].width, w);
  EXPECT_EQ(frames[0].height, h);
  auto planes = *gpu::read_back(frames.back().texture);
  // Samples the middle row at columns 80 and 240, the centres of the two halves. Both are 80
  // pixels from the edge at column 160, where coding blurs the step.
  const auto dark = planes.luma[std::size_t(h / 2) * w + w / 4];
  const auto light = planes.luma[std::size_t(h / 2) * w + 3 * w / 4];
  // The limited-range luma of a grey in integer arithmetic: 40 gives 16 + 34 = 50 and 200 gives 16
  // + 171 = 187.
  auto expected_luma = [](int v) { return 16 + v * 219 / 255; };
  EXPECT_NEAR(dark, expected_luma(40), 4);
  EXPECT_NEAR(light, expected_luma(200), 4);
}

// The import's own checks on a real device: the driver's row pitch against
// the capture's stride, and a clean error where the driver cannot import.
TEST_F(GpuOnLavapipe, DmaBufImportChecksThePitchFirst) {
  const int fd = memfd_create("gpu-import", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Room for 64 rows of 512 bytes, so the padded layout below fits the file and only its stride
  // can be refused.
  ASSERT_EQ(ftruncate(fd, 64 * 64 * 8), 0);
  gpu::DmaBufPlane padded{
      .fd = fd, .width = 64, .height = 64, .stride = 512, .offset = 0, .format = VK_FORMAT_R8G8B8A8_UNORM};
  // UniqueFd owns and closes what it is given, so each import gets a duplicate and fd stays open
  // for the next one.
  auto refused = gpu::import_dma_buf(device_.device, kestrune::base::UniqueFd(dup(fd)), padded);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "dma-buf row pitch mismatch: driver computed 256 for this linear image, pipewire reported 512");
  auto tight = padded;
  // 64 pixels of four bytes make 256, the driver's own pitch. The pitch check now passes and the
  // import goes on to query the descriptor's memory.
  tight.stride = 256;
  auto imported = gpu::import_dma_buf(device_.device, kestrune::base::UniqueFd(dup(fd)), tight);
  // Lavapipe takes no memfd for a dma-buf: the driver's result code, no crash.
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message(),
            "vkGetMemoryFdPropertiesKHR failed: VK_ERROR_INVALID_EXTERNAL_HANDLE (-1000072003)");
  close(fd);
}

// A viewer's window hands its surface over; the device must present to it.
TEST_F(GpuOnLavapipe, ViewerDevicePresentsToItsWindow) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "the tests run under an X server (xvfb-run)";
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 180, 0, 0, 0);
  auto instance = codec_->create_instance();
  ASSERT_TRUE(instance) << instance.error().message();
  // Surface creation is an extension command, so it is looked up by name through the instance.
  auto create_surface = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
      vkGetInstanceProcAddr((*instance)->handle(), "vkCreateXlibSurfaceKHR"));
  ASSERT_NE(create_surface, nullptr) << "the instance enables the X surface";
  VkXlibSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
  info.dpy = display;
  info.window = window;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  ASSERT_EQ(create_surface((*instance)->handle(), &info, nullptr, &surface), VK_SUCCESS);
  {
    LogCapture logs("info");
    auto shared = gpu::create_device(*codec_, *instance, surface);
    ASSERT_TRUE(shared) << shared.error().message();
    // A surface belongs to the instance it was created from, so the device has to use that
    // instance and not make its own.
    EXPECT_EQ(shared->instance, *instance);
    EXPECT_NE(shared->queue, VK_NULL_HANDLE);
    EXPECT_TRUE(shared->queue_lock);
    const std::string name = shared->device->adapter_name();
    // The expected text stops after the driver label because what follows depends on the installed
    // Mesa.
    EXPECT_EQ(logs.count("screenshare: GPU device = " + name + " (Cpu, Vulkan backend, driver: "), 1u);
    EXPECT_EQ(logs.count("screenshare: '" + name + "' is a software Vulkan implementation, not a real GPU"),
              1u);
    // The same device decodes for the window: the stand-in on lavapipe.
    EXPECT_TRUE(gpu::H264Decoder::create(*codec_, shared->device, shared->queue_lock));
  }
  // Teardown runs backwards: the block above has already dropped its device, the surface goes
  // before its instance and window, and the display connection closes last.
  vkDestroySurfaceKHR((*instance)->handle(), surface, nullptr);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

// The real component: lavapipe has no Vulkan Video, so no adapter qualifies.
TEST(GpuRealComponent, RefusesAnAdapterWithoutVulkanVideo) {
  ASSERT_TRUE(std::filesystem::exists(kLavapipe));
  LavapipeScope lavapipe;
  auto device = gpu::init_encode_device(gpu::vulkan_video_component(), std::nullopt);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message(), "no GPU with Vulkan Video encode + decode support");
}

TEST(GpuRealComponent, DescribesLavapipeAsSoftwareWithoutCoding) {
  LavapipeScope lavapipe;
  // Keeps the component owned for the whole test, since the code below works through a plain
  // reference to it.
  auto held = gpu::vulkan_video_component();
  auto& component = *held;
  auto instance = component.create_instance();
  ASSERT_TRUE(instance) << instance.error().message();
  auto adapters = component.adapters(**instance);
  ASSERT_TRUE(adapters);
  ASSERT_EQ(adapters->size(), 1u);
  auto info = component.describe(**instance, adapters->front());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, VK_PHYSICAL_DEVICE_TYPE_CPU);
  EXPECT_FALSE(info->can_decode);
  EXPECT_FALSE(info->can_encode);
  EXPECT_TRUE(info->encode_h264.empty());
  // Its device draws but has no video queue: a decoder cannot be made on it.
  auto device = component.create_device(*instance, *info, std::nullopt);
  ASSERT_TRUE(device) << device.error().message();
  auto decoder = gpu::H264Decoder::create(component, *device, std::make_shared<std::mutex>());
  ASSERT_FALSE(decoder);
  // Only the fixed part of the message is compared.
  EXPECT_NE(decoder.error().message().find("has no Vulkan Video decode queue"), std::string::npos);
}

}  // namespace
