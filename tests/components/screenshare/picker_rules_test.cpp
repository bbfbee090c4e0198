// The picker's rules apart from the page: what the hardware report lets Go
// Live do, the resolution limit and the GPU list, the bitrate's reading, and
// the hardware line's texts.
#include <gtest/gtest.h>

#include "components/screenshare/hardware_line.hpp"
#include "components/screenshare/image_url.hpp"
#include "components/screenshare/picker_rules.hpp"
#include "components/screenshare/source_icon.hpp"
#include "picker_fixture.hpp"

namespace kestrune::testing {
namespace {

using picker::encoder_available;

TEST(PickerRules, GoLiveNeedsAGpuThatEncodesAndDecodes) {
  // gpu() sets encode and decode together, so the mixed case needs encoding switched on by hand
  // afterwards.
  hw::GpuInfo encode_only = gpu("Encoder only", false);
  encode_only.encode_h264 = true;
  struct Case {
    const char* what;
    std::optional<hw::HwReport> report;
    bool gst;
    bool available;
  };
  // A missing report counts as available, so Go Live is not blocked while the hardware is still
  // being checked. Once there is a report, one GPU must do both encoding and decoding; a software
  // adapter qualifies if it does. The override wins over a report with no usable GPU.
  const Case cases[] = {
      {"no report yet", std::nullopt, false, true},
      {"a video GPU", report({gpu("Arc", true)}, 0), false, true},
      {"no GPU can encode", report({gpu("Old", false)}), false, false},
      {"no GPU at all", report({}, std::nullopt, "no Vulkan"), false, false},
      {"one that encodes but cannot decode", report({encode_only}), false, false},
      {"lavapipe's software adapter with video", report({gpu("llvmpipe", true, hw::GpuKind::Software)}, 0),
       false, true},
      {"the GStreamer override", report({gpu("Old", false)}), true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(encoder_available(c.report, c.gst), c.available) << c.what;
}

TEST(PickerRules, GstOverrideIsExactlyOne) {
  struct Case {
    // An empty optional stands for a variable that is not set, which is a different case from one
    // set to the empty string.
    std::optional<const char*> value;
    bool on;
  };
  // The value is compared whole, with no trimming and no reading as a number: "1 " and "10" are
  // both off. The byte 0xff is not valid UTF-8 and must simply count as off.
  const Case cases[] = {{"1", true}, {"1 ", false},   {"10", false},        {"0", false},
                        {"", false}, {"\xff", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    // Made anew in each round so that the variable holds just this case's value while gst_encode()
    // reads it.
    ScopedEnv env("KESTRUNE_GST_ENCODE", c.value ? std::optional<std::string>(*c.value) : std::nullopt);
    EXPECT_EQ(picker::gst_encode(), c.on) << c.value.value_or("(unset)");
  }
}

TEST(PickerRules, HeightLimitFollowsTheChosenOrLikelyEncoder) {
  // gpu() takes the largest number of lines and derives the width as 16:9, so 2160 becomes 3840 by
  // 2160 and 1080 becomes 1920 by 1080. The report names no encoder, which leaves the choice
  // between the two open.
  const auto two = report(
      {gpu("Big", true, hw::GpuKind::Discrete, 2160), gpu("Small", true, hw::GpuKind::Integrated, 1080)});
  struct Case {
    const char* what;
    std::optional<hw::HwReport> report;
    std::optional<std::string> chosen;
    bool gst;
    // The largest height the encoder can take; empty means that no limit is applied.
    std::optional<std::uint32_t> limit;
  };
  // While it is open which GPU will encode, the lower limit holds, here 1080 out of 2160 and 1080,
  // and a chosen name that matches nothing is treated as no choice. Old's 720 does not count
  // because that GPU cannot encode. A chosen GPU with no known limit gives none; it does not
  // borrow the 720 of the other one.
  const Case cases[] = {
      {"no report", std::nullopt, std::nullopt, false, std::nullopt},
      {"the override", two, std::nullopt, true, std::nullopt},
      {"two encoders, none chosen: the lower", two, std::nullopt, false, 1080},
      {"the first chosen", two, "Big", false, 2160},
      {"a chosen name no encoder has", two, "Gone", false, 1080},
      {"the probe's one encoder",
       report({gpu("Old", false, hw::GpuKind::Discrete, 720), gpu("One", true, hw::GpuKind::Discrete, 1080)},
              1),
       std::nullopt, false, 1080},
      {"a chosen encoder without a known limit",
       report({gpu("Big", true), gpu("Small", true, hw::GpuKind::Discrete, 720)}), "Big", false,
       std::nullopt},
      {"no GPUs", report({}), std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(picker::height_limit(c.report, c.chosen, c.gst), c.limit) << c.what;
}

TEST(PickerRules, EncoderGpuNamesListOnlyVideoGpus) {
  // B sits in the middle to show that GPUs without video are left out while the others keep the
  // report's order.
  const auto r = report({gpu("A", true), gpu("B", false), gpu("C", true)});
  EXPECT_EQ(picker::encoder_gpu_names(r, false), (std::vector<std::string>{"A", "C"}));
  // Under the override the list is empty even though the report has two usable GPUs.
  EXPECT_TRUE(picker::encoder_gpu_names(r, true).empty());
  EXPECT_TRUE(picker::encoder_gpu_names(std::nullopt, false).empty());
}

TEST(PickerRules, BitrateTextsAndReading) {
  EXPECT_EQ(picker::bitrate_label(5000), "5.0 Mbps");
  EXPECT_EQ(picker::bitrate_label(2500), "2.5 Mbps");
  EXPECT_EQ(picker::bitrate_label(24000), "24.0 Mbps");
  // The value is in kilobits: 12345 is 12.345 Mbps, shown with one decimal as 12.3.
  EXPECT_EQ(picker::bitrate_label(12345), "12.3 Mbps");

  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // The strict reading: a leading plus is accepted, but a sign alone, blanks or trailing letters
  // are not. 4294967295 is the largest 32-bit value, and one more gives nothing instead of
  // wrapping round to 0.
  const Case parsed[] = {
      {"5000", 5000},       {"+250", 250},        {"", std::nullopt},          {"+", std::nullopt},
      {"-5", std::nullopt}, {" 5", std::nullopt}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"12a", std::nullopt}};
  for (const auto& c : parsed) EXPECT_EQ(picker::parse_u32(c.text), c.value) << c.text;

  // The typed field is more lenient: blanks are trimmed, no-break spaces included, and the number
  // is then held between 100 and 50000, so " 42 " gives 100 and "99999" gives 50000. Zero and
  // numbers beyond 32 bits give nothing; they are not moved to the nearest limit.
  const Case typed[] = {{"+250", 250},       {" 42 ", 100},
                        {"0", std::nullopt}, {"abc", std::nullopt},
                        {"20", 100},         {"99999", 50000},
                        {"4000", 4000},      {"\u00a04000\u00a0", 4000},
                        {"", std::nullopt},  {"99999999999", std::nullopt}};
  for (const auto& c : typed) EXPECT_EQ(picker::custom_bitrate(c.text), c.value) << c.text;
}

TEST(PickerRules, OnlyInlineImagesOfTheCaptureLayersKindsAreShown) {
  struct Case {
    std::optional<std::string> url;
    bool kept;
  };
  // A URL is kept only if it is inline base64 of type PNG, JPEG or SVG with a payload that is not
  // empty. The quote in the eighth case is not a base64 character, so a correct prefix alone is
  // not enough.
  const Case cases[] = {
      {kPng, true},
      {"data:image/jpeg;base64,/9j/4AAQ", true},
      {"data:image/svg+xml;base64,PHN2Zz4=", true},
      {"data:image/gif;base64,R0lGOD", false},
      {"data:text/html;base64,PGI+", false},
      {"file:///etc/passwd", false},
      {"https://example.org/a.png", false},
      {"data:image/png;base64,\"onerror=x", false},
      {"data:image/png;base64,", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picker::image_data_url(c.url).has_value(), c.kept) << c.url.value_or("(none)");
}

TEST(HardwareLine, StatusTextAndHintByReport) {
  using picker::HardwareStatus;
  // The general advice, expected when the report gives no error text of its own; a probe error is
  // quoted in a different sentence instead.
  const std::string driver_hint =
      "Screen sharing needs a GPU whose driver supports Vulkan Video encoding \u2014 try updating your GPU "
      "driver.";
  const auto two = report({gpu("Big", true), gpu("Small", true)});
  struct Case {
    const char* what;
    std::optional<hw::HwReport> report;
    std::optional<std::string> chosen;
    bool gst;
    // The expected state word, text and optional hint. The state word also ends up as a class on
    // the line's dot, as the view test below shows.
    HardwareStatus line;
  };
  // The cases follow an order of precedence: the override answers even before a report exists, a
  // chosen name that matches an encoder comes next, and then the probe's pick. With neither, the
  // line only counts the encoders. A pick that cannot encode is an error even when another GPU in
  // the report could.
  const Case cases[] = {
      {"the override, before any report",
       std::nullopt,
       std::nullopt,
       true,
       {"ok", "GStreamer NVENC encoding (experimental)", std::nullopt}},
      {"no report yet",
       std::nullopt,
       std::nullopt,
       false,
       {"pending", "Checking hardware\u2026", std::nullopt}},
      {"a discrete GPU picked by the probe",
       report({gpu("Arc A770", true)}, 0),
       std::nullopt,
       false,
       {"ok", "Arc A770 \u00b7 H.264 hardware encoding", std::nullopt}},
      {"an integrated one",
       report({gpu("Iris", true, hw::GpuKind::Integrated)}, 0),
       std::nullopt,
       false,
       {"ok", "Iris (integrated) \u00b7 H.264 hardware encoding", std::nullopt}},
      {"lavapipe's software adapter",
       report({gpu("llvmpipe (LLVM 15.0.6, 256 bits)", true, hw::GpuKind::Software)}, 0),
       std::nullopt,
       false,
       {"warn", "llvmpipe (LLVM 15.0.6, 256 bits) \u00b7 software, no GPU",
        "This is a CPU-only Vulkan driver \u2014 sharing will be very slow. Check your GPU driver is "
        "installed."}},
      {"two encoders, none chosen",
       two,
       std::nullopt,
       false,
       {"ok", "2 GPUs with hardware encoding \u00b7 picked when you go live", std::nullopt}},
      {"two encoders, one chosen",
       two,
       "Small",
       false,
       {"ok", "Small \u00b7 H.264 hardware encoding", std::nullopt}},
      {"a chosen name no encoder has",
       two,
       "Gone",
       false,
       {"ok", "2 GPUs with hardware encoding \u00b7 picked when you go live", std::nullopt}},
      {"one encoder, no probe pick",
       report({gpu("Arc", true)}),
       std::nullopt,
       false,
       {"ok", "1 GPUs with hardware encoding \u00b7 picked when you go live", std::nullopt}},
      {"the probe's pick cannot encode",
       report({gpu("Old", false), gpu("Arc", true)}, 0),
       std::nullopt,
       false,
       {"error", "No hardware video encoder found", driver_hint}},
      {"no encoder, with the probe's error",
       report({gpu("Old", false)}, std::nullopt, "no video queue"),
       std::nullopt,
       false,
       {"error", "No hardware video encoder found",
        "Screen sharing needs a GPU with Vulkan Video support (no video queue)."}},
      {"no encoder, no error",
       report({gpu("Old", false)}),
       std::nullopt,
       false,
       {"error", "No hardware video encoder found", driver_hint}},
  };
  for (const auto& c : cases) EXPECT_EQ(picker::hardware_status(c.report, c.chosen, c.gst), c.line) << c.what;
}

class HardwareLineView : public ScreenTest {
 protected:
  // Keeps the override out of these tests; with it set, the line would show the GStreamer text
  // whatever the report says.
  ScopedEnv no_gst_{"KESTRUNE_GST_ENCODE", std::nullopt};
};

TEST_F(HardwareLineView, FollowsTheReportAndTheChosenGpu) {
  mount(ui::component(picker::HardwareLine, s));
  // Mounted before any report exists, so the line starts out pending and without a hint.
  EXPECT_EQ(cls_of(dom_.get(ui::by_class("hw-dot"))), "hw-dot pending");
  EXPECT_FALSE(shows("screenshare-hint"));

  s->streams.hw_report.set(report({gpu("Big", true), gpu("Small", true)}));
  settle();
  // With two encoders and no choice the line would only count them, so "Small" in the text proves
  // that it follows the preference as well as the report.
  s->prefs.screenshare_encoder_gpu.set("Small");
  settle();
  const auto text = dom_.get(ui::by_class("hw-line-text"));
  EXPECT_EQ(dom_.text(text), "Small \u00b7 H.264 hardware encoding");
  EXPECT_EQ(dom_.attr(text, "title"), "Small \u00b7 H.264 hardware encoding");
  EXPECT_EQ(cls_of(dom_.get(ui::by_class("hw-dot"))), "hw-dot ok");

  // The preference still says "Small", but the new report has no such GPU, so the line must go to
  // the error and show the probe's reason as the hint.
  s->streams.hw_report.set(report({gpu("Old", false)}, std::nullopt, "no video queue"));
  settle();
  EXPECT_EQ(cls_of(dom_.get(ui::by_class("hw-dot"))), "hw-dot error");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("screenshare-hint"))),
            "Screen sharing needs a GPU with Vulkan Video support (no video queue).");
}

class PickerSourceIcon : public ScreenTest {};

TEST_F(PickerSourceIcon, ImageOrLetter) {
  struct Case {
    std::optional<std::string> icon;
    std::string name;
    bool large;
    std::string tag;
    std::string classes;
    std::string text;
  };
  // Without an image the first character of the name is shown in upper case. It is taken as a
  // whole character, not a byte, and may grow: the sharp s becomes "SS". A digit stays as it is,
  // and an empty name gives "?".
  const Case cases[] = {
      {kPng, "Editor", true, "img", "screenshare-source-icon large", ""},
      {kPng, "Editor", false, "img", "screenshare-source-icon", ""},
      {std::nullopt, "\u00dfpiel", false, "div", "screenshare-source-icon screenshare-source-icon-fallback",
       "SS"},
      {std::nullopt, "\u00e9cran", true, "div",
       "screenshare-source-icon large screenshare-source-icon-fallback", "\u00c9"},
      {std::nullopt, "", false, "div", "screenshare-source-icon screenshare-source-icon-fallback", "?"},
      {std::nullopt, "9 lives", false, "div", "screenshare-source-icon screenshare-source-icon-fallback",
       "9"},
  };
  for (const auto& c : cases) {
    // Each case gets a page of its own, so the lookup by class can only find this case's icon.
    ui::HeadlessDom dom;
    dom.mount(ui::component(picker::SourceIcon, picker::SourceIconProps{c.icon, c.name, c.large}));
    const auto node = dom.get(ui::by_class("screenshare-source-icon"));
    EXPECT_EQ(dom.tag(node), c.tag) << c.name;
    // The whole attribute is compared, so the order of the classes counts: "large" comes before
    // the fallback class.
    EXPECT_EQ(dom.attr(node, "class"), c.classes) << c.name;
    EXPECT_EQ(dom.text(node), c.text) << c.name;
    if (c.icon) EXPECT_EQ(dom.attr(node, "src"), *c.icon);
  }
}

}  // namespace
}  // namespace kestrune::testing
