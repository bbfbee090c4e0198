// The hardware probe: the report's rules over a scripted component, the
// real component on lavapipe and with no Vulkan driver at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "screenshare/gpu.hpp"
#include "screenshare/hw_probe.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_video_codec.hpp"

namespace gpu = kestrune::screenshare::gpu;
namespace hw_probe = kestrune::screenshare::hw_probe;
namespace hw_report = kestrune::models::hw_probe;
using kestrune::Result;
using kestrune::testing::LogCapture;
using kestrune::testing::ScopedEnv;

namespace {

// Adapters as the scripted platform describes them; none: not describable.
struct Scripted : gpu::VideoComponent {
  // Set, this makes create_instance fail with the text, as list_error does for adapters(); unset,
  // both calls succeed.
  std::optional<std::string> instance_error;
  std::optional<std::string> list_error;
  std::vector<std::optional<gpu::AdapterInfo>> adapters_;

  Result<std::shared_ptr<gpu::GpuInstance>> create_instance() override {
    if (instance_error) return kestrune::fail(*instance_error);
    // A null handle is enough here, since the scripted methods ignore the instance they are given.
    return std::make_shared<gpu::GpuInstance>(VK_NULL_HANDLE);
  }
  Result<std::vector<VkPhysicalDevice>> adapters(const gpu::GpuInstance&) override {
    if (list_error) return kestrune::fail(*list_error);
    std::vector<VkPhysicalDevice> out;
    // Made-up handles: index plus one, so the first adapter is 1 and none equals VK_NULL_HANDLE.
    // They are only keys for describe() and must not reach a real Vulkan call.
    for (std::size_t i = 0; i < adapters_.size(); ++i)
      out.push_back(reinterpret_cast<VkPhysicalDevice>(i + 1));
    return out;
  }
  Result<gpu::AdapterInfo> describe(const gpu::GpuInstance&, VkPhysicalDevice handle) override {
    // Undoes the plus one of adapters(): handle 2 is adapters_[1]. The handle must come from
    // adapters() with the list unchanged since, as the index is not checked.
    const auto& a = adapters_[reinterpret_cast<std::size_t>(handle) - 1];
    if (!a) return kestrune::fail("cannot open");
    return *a;
  }
  // Fails whatever it is given. The adapter filter test looks for this text to show that an
  // adapter was chosen and a device asked for.
  Result<std::shared_ptr<gpu::GpuDevice>> create_device(std::shared_ptr<gpu::GpuInstance>,
                                                        const gpu::AdapterInfo&,
                                                        std::optional<VkSurfaceKHR>) override {
    return kestrune::fail("not here");
  }
  Result<std::unique_ptr<gpu::EncoderSession>> create_encoder(std::shared_ptr<gpu::GpuDevice>,
                                                              const gpu::EncoderParams&) override {
    return kestrune::fail("not here");
  }
  Result<std::unique_ptr<gpu::DecoderSession>> create_decoder(std::shared_ptr<gpu::GpuDevice>) override {
    return kestrune::fail("not here");
  }
};

// The H.264 encode capabilities don't depend on the encode flag, so a test can have either without
// the other. H.265 is left at its default; a test that wants it sets it afterwards.
gpu::AdapterInfo adapter(std::string name, bool decode, bool encode, bool h264_caps = true) {
  gpu::AdapterInfo a;
  a.name = std::move(name);
  a.type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  a.can_decode = decode;
  a.can_encode = encode;
  a.decode_h264 = decode;
  if (h264_caps) {
    a.encode_h264.push_back({gpu::H264Profile::High, 1, 2, {16, 16}, {4096, 2304}});
    a.max_encode = gpu::Extent{4096, 2304};
  }
  return a;
}

TEST(HwProbeReport, EncoderAndDecoderIndices) {
  struct Case {
    const char* what;
    std::vector<std::optional<gpu::AdapterInfo>> adapters;
    std::optional<std::size_t> encoder, decoder;
    // Adapters expected in the report, which may be fewer than were scripted. The encoder and
    // decoder indices count in this shorter list: with {none, B}, B is 0, not 1.
    std::size_t listed;
  };
  // The decoder is the first adapter that decodes, the encoder the first that does both. For A
  // (decode only) then B (both), that gives decoder 0 and encoder 1.
  const Case cases[] = {
      {"no adapters", {}, std::nullopt, std::nullopt, 0},
      {"decode only, then both", {adapter("A", true, false), adapter("B", true, true)}, 1, 0, 2},
      {"encode without decode is never the encoder",
       {adapter("A", false, true)},
       std::nullopt,
       std::nullopt,
       1},
      {"an undescribable first adapter leaves no hole", {std::nullopt, adapter("B", true, true)}, 0, 0, 1},
      {"an encoder without H.264 caps still counts", {adapter("A", true, true, false)}, 0, 0, 1},
  };
  for (const auto& c : cases) {
    Scripted component;
    component.adapters_ = c.adapters;
    // A new capture for each case, so the count of one below belongs to this case's report alone.
    LogCapture logs("info");
    auto report = hw_probe::build_report(component);
    EXPECT_EQ(report.gpus.size(), c.listed) << c.what;
    EXPECT_EQ(report.encoder, c.encoder) << c.what;
    EXPECT_EQ(report.decoder, c.decoder) << c.what;
    EXPECT_FALSE(report.error) << c.what;
    // Expected for the empty adapter list too: finding no GPU is a result to log, not an error.
    EXPECT_EQ(logs.count("screenshare: hardware probe — HwReport { gpus: ["), 1u) << c.what;
  }
}

TEST(HwProbeReport, CodingFlagsAndExtent) {
  Scripted component;
  auto no_h264 = adapter("A", true, true, false);
  no_h264.decode_h265 = true;
  auto caps_without_queue = adapter("B", false, false);  // reports an extent yet cannot encode
  component.adapters_ = {no_h264, caps_without_queue};
  auto report = hw_probe::build_report(component);
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(report.gpus.size(), 2u);
  // H.264 encoding needs the encode flag and the capabilities together: A has only the flag, B
  // only the capabilities, and both report false.
  EXPECT_FALSE(report.gpus[0].encode_h264) << "can encode but without H.264 capabilities";
  EXPECT_TRUE(report.gpus[0].decode_h264);
  EXPECT_TRUE(report.gpus[0].decode_h265);
  EXPECT_FALSE(report.gpus[0].max_encode);
  EXPECT_FALSE(report.gpus[1].encode_h264);
  // The extent is passed on as the adapter gave it, even though B cannot encode.
  EXPECT_EQ(report.gpus[1].max_encode, (std::pair<std::uint32_t, std::uint32_t>{4096, 2304}));
  EXPECT_EQ(
      hw_probe::to_string(report.gpus[1]),
      "GpuInfo { name: \"B\", kind: Discrete, encode_h264: false, decode_h264: false, encode_h265: false, "
      "decode_h265: false, max_encode: Some((4096, 2304)) }");
}

TEST(HwProbeReport, FailuresGoIntoTheErrorWithoutALogLine) {
  Scripted no_vulkan;
  no_vulkan.instance_error = "VK_ERROR_INCOMPATIBLE_DRIVER";
  Scripted no_list;
  no_list.list_error = "VK_ERROR_INITIALIZATION_FAILED";
  // One capture spans both failing builds, so the zero at the end covers each of them.
  LogCapture logs("info");
  auto a = hw_probe::build_report(no_vulkan);
  EXPECT_EQ(a.error, "Vulkan unavailable: VK_ERROR_INCOMPATIBLE_DRIVER");
  auto b = hw_probe::build_report(no_list);
  EXPECT_EQ(b.error, "couldn't list GPUs: VK_ERROR_INITIALIZATION_FAILED");
  EXPECT_TRUE(a.gpus.empty() && !a.encoder && !a.decoder);
  EXPECT_EQ(logs.count("hardware probe"), 0u);
}

TEST(HwProbeReport, KindOfEveryDeviceType) {
  EXPECT_EQ(hw_probe::gpu_kind(VK_PHYSICAL_DEVICE_TYPE_OTHER), hw_report::GpuKind::Other);
  EXPECT_EQ(hw_probe::gpu_kind(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), hw_report::GpuKind::Integrated);
  EXPECT_EQ(hw_probe::gpu_kind(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), hw_report::GpuKind::Discrete);
  EXPECT_EQ(hw_probe::gpu_kind(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), hw_report::GpuKind::Virtual);
  EXPECT_EQ(hw_probe::gpu_kind(VK_PHYSICAL_DEVICE_TYPE_CPU), hw_report::GpuKind::Software);
  // One past VK_PHYSICAL_DEVICE_TYPE_CPU, which is 4: a device type the mapping doesn't know
  // becomes Other.
  EXPECT_EQ(hw_probe::gpu_kind(5), hw_report::GpuKind::Other);
}

// The encode device's adapter filter runs on the same scripted platform.
TEST(GpuEncodeAdapterFilter, NeedsBothEncodeAndDecode) {
  auto scripted = std::make_shared<Scripted>();
  scripted->adapters_ = {adapter("encode only", false, true)};
  auto only_encode = gpu::init_encode_device(scripted, std::nullopt);
  ASSERT_FALSE(only_encode);
  EXPECT_EQ(only_encode.error().message(), "no GPU with Vulkan Video encode + decode support");

  // The search must pass an adapter that cannot encode and one that cannot be described before it
  // reaches the third; a failed describe does not end it.
  scripted->adapters_ = {adapter("decode only", true, false), std::nullopt, adapter("both", true, true)};
  LogCapture logs("info");
  auto both = gpu::init_encode_device(scripted, std::nullopt);
  ASSERT_FALSE(both) << "the scripted platform makes no device";
  EXPECT_EQ(both.error().message(), "not here") << "the component's own error";
  // The choice is logged even though making the device then fails.
  EXPECT_EQ(logs.count("screenshare: encoding on both (automatic)"), 1u);
}

TEST(HwProbeMachine, LavapipeIsOneSoftwareAdapterThatCodesNothing) {
  kestrune::testing::LavapipeScope lavapipe;
  auto report = std::optional(hw_probe::build_report(*gpu::vulkan_video_component()));
  // The message is evaluated only when the expectation fails, and then the error is set, so
  // dereferencing it is valid.
  EXPECT_FALSE(report->error) << *report->error;
  ASSERT_EQ(report->gpus.size(), 1u);
  EXPECT_EQ(report->gpus[0].kind, hw_report::GpuKind::Software);
  // Lavapipe's device name contains that of its llvmpipe rasteriser among other details, hence a
  // substring search.
  EXPECT_NE(report->gpus[0].name.find("llvmpipe"), std::string::npos) << report->gpus[0].name;
  EXPECT_FALSE(report->gpus[0].encode_h264 || report->gpus[0].decode_h264);
  EXPECT_FALSE(report->encoder);
  EXPECT_FALSE(report->decoder);
}

TEST(HwProbeMachine, TheThreadBodySendsTheProcessReport) {
  kestrune::testing::LavapipeScope lavapipe;
  auto [tx, rx] = kestrune::rt::oneshot<hw_report::HwReport>();
  hw_probe::probe(std::move(tx));
  // try_recv does not wait, so this passes only if probe has sent the report by the time it
  // returns.
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, hw_probe::report()) << "asked again, the same report";
  // A receiver gone before the send: the report is dropped without harm.
  auto [tx2, rx2] = kestrune::rt::oneshot<hw_report::HwReport>();
  { auto gone = std::move(rx2); }
  // No expectation follows: the test is that this call returns normally.
  hw_probe::probe(std::move(tx2));
}

TEST(HwProbeMachine, NoDriverIsVulkanUnavailable) {
  kestrune::testing::TempDir dir;
  // A file of zero bytes is no valid driver manifest. The temporary stream closes at the end of
  // the statement, so the file is in place before the loader looks.
  std::ofstream(dir / "empty.json").flush();
  // Makes the Vulkan loader use this file instead of searching for the system's drivers. Declared
  // after dir, so the variable is restored before the folder goes.
  ScopedEnv icd("VK_ICD_FILENAMES", (dir / "empty.json").string());
  auto report = hw_probe::build_report(*gpu::vulkan_video_component());
  ASSERT_TRUE(report.error);
  // Only the prefix is compared; the reason after it is left open.
  EXPECT_TRUE(report.error->starts_with("Vulkan unavailable: ")) << *report.error;
  EXPECT_TRUE(report.gpus.empty());
}

}  // namespace
