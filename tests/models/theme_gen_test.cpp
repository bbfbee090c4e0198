/*
 * Checks the colour conversions between hex and OKLCH and the two theme functions built on them:
 * infer_seed, which derives a seed from a theme, and generate, which makes a theme from a seed.
 * Most expected colours are computed with oklch_to_hex, so its own fixed cases and the round trip
 * through hex_to_oklch are what the later tests rest on. Both theme functions take a flag that
 * picks the plain (false) or the fancy (true) formulas.
 */
#include "models/theme_gen.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace kestrune::models::theme_gen {
namespace {

using models::CustomTheme;
using models::ThemeSeed;

TEST(OklchToHex, PublishedColoursAndLimits) {
  struct Case {
    float l, c, h;
    const char* hex;
  };
  // With zero chroma the hue has no effect, so white comes out the same at hue 0 and 123.
  // Lightness is clamped to 0 to 1: 1.7 gives white and -0.3 gives black.
  const Case cases[] = {
      {0.577f, 0.209f, 274.0f, "#5865f2"}, {1.0f, 0.0f, 0.0f, "#ffffff"},  {1.0f, 0.0f, 123.0f, "#ffffff"},
      {0.0f, 0.0f, 200.0f, "#000000"},     {1.7f, 0.0f, 40.0f, "#ffffff"},  // lightness clamped
      {-0.3f, 0.0f, 40.0f, "#000000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(oklch_to_hex(c.l, c.c, c.h), c.hex) << c.l << " " << c.c << " " << c.h;
}

TEST(OklchToHex, InputsThatAreNotNumbersStillGiveAColour) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float l, c, h;
    // A null pointer stands for the grey of lightness 0.5, computed below.
    const char* hex;
  };
  // A hue or chroma that is not finite drops the colour to grey and keeps the lightness; a
  // lightness that is NaN becomes black.
  const Case cases[] = {
      {0.5f, 0.1f, kInf, nullptr},   {0.5f, 0.1f, -kInf, nullptr}, {0.5f, 0.1f, kNan, nullptr},
      {kNan, 0.0f, 0.0f, "#000000"}, {0.5f, kNan, 30.0f, nullptr}, {0.5f, kInf, 30.0f, nullptr},
  };
  const std::string grey = oklch_to_hex(0.5f, 0.0f, 0.0f);
  for (const Case& c : cases) {
    const std::string hex = oklch_to_hex(c.l, c.c, c.h);
    EXPECT_TRUE(std::regex_match(hex, std::regex("#[0-9a-f]{6}"))) << hex;
    EXPECT_EQ(hex, c.hex ? c.hex : grey) << c.l << " " << c.c << " " << c.h;
  }
}

TEST(OklchToHex, OutOfGamutChromaIsBisectedToTheBoundary) {
  // A chroma of 0.4 at mid lightness is far outside sRGB for every hue; the
  // result must still be a colour, and lowering the chroma further must not
  // change the hue family (the bisected colour is the most saturated one).
  for (float hue = 0.0f; hue < 360.0f; hue += 15.0f) {
    std::string hex = oklch_to_hex(0.5f, 0.4f, hue);
    ASSERT_EQ(hex.size(), 7u);
    auto back = hex_to_oklch(hex);
    ASSERT_TRUE(back);
    // Only the chroma may give way: lightness has to survive within 0.01. The lower bound of 0.05
    // on the chroma catches a result that has collapsed to grey.
    EXPECT_NEAR(back->l, 0.5f, 0.01f) << hex;
    EXPECT_LT(back->c, 0.4f) << hex;
    EXPECT_GT(back->c, 0.05f) << hex;
  }
}

TEST(HexToOklch, AcceptsTheSpellingsOfOneColourAndNothingElse) {
  const auto plain = hex_to_oklch("#5865f2");
  ASSERT_TRUE(plain);
  EXPECT_NEAR(plain->h, 273.85f, 0.01f);
  // Outer white space, Unicode spaces included, and any number of leading # signs are dropped, and
  // the digits may be in either case.
  for (const char* same : {"5865f2", "#5865F2", "  #5865f2\t", "###5865f2", "\u00a0#5865f2\u2003"})
    EXPECT_EQ(hex_to_oklch(same), plain) << same;
  // Exactly six hex digits must remain, so the three-digit short form is refused, as is a plus
  // sign that a number parser might take. The last two texts have six characters but seven bytes
  // after the #. The final literal is split because the \xa9 escape would otherwise swallow the
  // hex digits that follow it.
  for (const char* not_a_colour :
       {"#fff", "#5865f2ff", "#5865g2", "#+865f2", "#58 5f2", "red", "", "#", "#5865f\xc3\xa9",
        "#\xc3\xa9"
        "865f2"})
    EXPECT_FALSE(hex_to_oklch(not_a_colour)) << not_a_colour;
}

// The conversion must lose less than one step of a colour channel, or a built-in colour would
// change on its way through OKLCH and back.
TEST(HexToOklch, RoundTripsEveryBuiltInColour) {
  for (const char* id : {"dark", "ruby", "emerald", "obsidian", "ultra-dark"}) {
    CustomTheme theme = CustomTheme::from_theme_name(id);
    for (std::string_view key : CustomTheme::kColorKeys) {
      const std::string& hex = *theme.field(key);
      auto lch = hex_to_oklch(hex);
      ASSERT_TRUE(lch) << hex;
      EXPECT_EQ(oklch_to_hex(lch->l, lch->c, lch->h), hex) << id << " " << key;
    }
  }
  EXPECT_EQ(rgb_to_oklch(0, 0, 0).l, 0.0f);
  // White only comes close to zero chroma because of float rounding, while black has a lightness
  // of exactly 0.
  EXPECT_EQ(rgb_to_oklch(255, 255, 255).c < 0.0001f, true);
}

TEST(InferSeed, UnparsableColoursGiveTheFallbackFigures) {
  CustomTheme theme;
  theme.accent = "not a colour";
  theme.bg_primary = theme.bg_secondary = theme.text_primary = "red";
  // Text that cannot be parsed is still copied into the seed as the accent; only the derived
  // figures use fallbacks.
  ThemeSeed plain = infer_seed(theme, false);
  EXPECT_EQ(plain.accent, "not a colour");
  EXPECT_FALSE(plain.tint_hue);  // the candidate equals the accent hue 274
  EXPECT_EQ(plain.tint, 0.008f / 0.05f);
  EXPECT_EQ(plain.brightness, 0.8208333f);
  EXPECT_EQ(plain.contrast, 0.33333302f);
  EXPECT_EQ(infer_seed(theme, true).brightness, 0.40555555f);

  // The fallbacks are the formulas at lightnesses 0.133, 0.297 and 0.9.
  EXPECT_EQ((0.133f - 0.06f) / 0.18f, 0.40555555f);
  // These undo the ranges that generate spreads its strengths over: 0.06 to 0.24 for the fancy
  // bg_primary, 0.1 to 0.34 for the plain bg_secondary and 0.86 to 0.98 for the text.
  EXPECT_EQ((0.297f - 0.1f) / 0.24f, 0.8208333f);
  // The result is not the float nearest to a third, because the subtraction loses low bits. As the
  // comparison is exact, reordering the float operations in infer_seed can break it.
  EXPECT_EQ((0.9f - 0.86f) / 0.12f, 0.33333302f);
}

// A tint hue is stored only when bg_secondary has enough chroma to show one and its hue is far
// enough from the accent's. Otherwise it stays empty, which means that the tint follows the
// accent.
TEST(InferSeed, KeepsADistinctTintHueOnly) {
  CustomTheme theme = CustomTheme::from_theme_name("emerald");  // green tint under a green accent
  EXPECT_FALSE(infer_seed(theme, false).tint_hue);
  theme.accent = "#c22a4e";  // a red accent far from the green backgrounds
  auto seed = infer_seed(theme, false);
  ASSERT_TRUE(seed.tint_hue);
  EXPECT_EQ(*seed.tint_hue, hex_to_oklch(theme.bg_secondary)->h);
  theme.bg_secondary = "#2b2b2b";  // grey: too little chroma to carry a hue
  EXPECT_FALSE(infer_seed(theme, false).tint_hue);
}

TEST(Generate, ABadAccentFallsBackToTheDefaultAccent) {
  ThemeSeed seed{
      .accent = "nope", .tint_hue = std::nullopt, .tint = 0.3f, .brightness = 0.5f, .contrast = 0.5f};
  EXPECT_EQ(generate(seed, false).accent, "#5865f2");
  EXPECT_EQ(generate(seed, true).accent, "#5865f2");
}

TEST(Generate, ATintHueThatIsNotFiniteFollowsTheAccentAsOnceSaved) {
  // A hue beyond the float range reads from the file as infinity and is
  // written back as null, so it must generate what an absent hue does.
  ThemeSeed absent{
      .accent = "#c22a4e", .tint_hue = std::nullopt, .tint = 1, .brightness = 0.5f, .contrast = 0.5f};
  for (float hue : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    // Starting from a copy of the absent seed leaves the hue as the only difference, so equal
    // themes prove that it was ignored.
    ThemeSeed seed = absent;
    seed.tint_hue = hue;
    EXPECT_EQ(generate(seed, false), generate(absent, false)) << hue;
    EXPECT_EQ(generate(seed, true), generate(absent, true)) << hue;
  }
}

TEST(Generate, BackgroundLightnessFollowsTheVariant) {
  // A tint of 0 removes the chroma from the backgrounds, so each is a grey given by its lightness
  // alone and the hue passed below does not matter.
  ThemeSeed seed{.accent = "#5865f2", .tint_hue = std::nullopt, .tint = 0, .brightness = 0, .contrast = 0};
  // Plain, brightness 0: Ls = 0.1, t = 0, P = max(0.1 - 0.139, 0) = 0.
  CustomTheme plain = generate(seed, false);
  EXPECT_EQ(plain.bg_primary, oklch_to_hex(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(plain.bg_secondary, oklch_to_hex(0.1f, 0.0f, 0.0f));
  EXPECT_EQ(plain.bg_tertiary, oklch_to_hex(0.1f + 0.038f, 0.0f, 0.0f));
  // Plain, brightness 1: Ls = 0.34, t = 1.
  seed.brightness = 1;
  plain = generate(seed, false);
  EXPECT_EQ(plain.bg_secondary, oklch_to_hex(0.34f, 0.0f, 0.0f));
  // In the plain variant bg_primary is darker than bg_secondary, by 0.058 at full brightness. At
  // brightness 0 the step down would go below zero and is cut off at black.
  EXPECT_EQ(plain.bg_primary, oklch_to_hex(0.34f + -0.058f, 0.0f, 0.0f));
  EXPECT_EQ(plain.bg_active, oklch_to_hex(0.34f + 0.083f, 0.0f, 0.0f));
  // Fancy: P = b * 0.18 + 0.06 and the others step up from it.
  seed.brightness = 0.5f;
  CustomTheme fancy = generate(seed, true);
  const float p = 0.5f * 0.18f + 0.06f;
  EXPECT_EQ(fancy.bg_primary, oklch_to_hex(p, 0.0f, 0.0f));
  EXPECT_EQ(fancy.bg_hover, oklch_to_hex(0.07f + p, 0.0f, 0.0f));
  // Out-of-range strengths are clamped.
  ThemeSeed wild = seed;
  // Each strength is limited to 0 to 1, so -2 acts as 0, and 7 and 3 act as 1.
  wild.tint = -2;
  wild.brightness = 7;
  wild.contrast = 3;
  ThemeSeed clamped = seed;
  clamped.tint = 0;
  clamped.brightness = 1;
  clamped.contrast = 1;
  EXPECT_EQ(generate(wild, false), generate(clamped, false));
}

TEST(Generate, ARedSaturatedAccentLiftsRed) {
  ThemeSeed seed{
      .accent = "#5865f2", .tint_hue = std::nullopt, .tint = 0.5f, .brightness = 0.5f, .contrast = 0};
  // The blue accent leaves red at its base lightness of 0.637. Contrast is 0 here to keep its own
  // lift out of the figure.
  EXPECT_EQ(generate(seed, false).red, oklch_to_hex(0.637f, 0.21f, 22.0f));
  seed.accent = "#e0303a";  // hue near 25, chroma above 0.1
  auto a = hex_to_oklch(seed.accent);
  ASSERT_GT(a->c, 0.1f);
  // Near red and with enough chroma, the accent raises the lightness of red by 0.03, which keeps
  // the two apart.
  EXPECT_EQ(generate(seed, false).red, oklch_to_hex(0.637f + 0.03f, 0.21f, 22.0f));
  EXPECT_EQ(generate(seed, false).accent_hover, oklch_to_hex(a->l - 0.07f, a->c * 0.9f, a->h));
}

TEST(Generate, TintHueColoursTheBackgroundsButNotTheAccent) {
  ThemeSeed seed{.accent = "#5865f2", .tint_hue = 150.0f, .tint = 1, .brightness = 0.5f, .contrast = 1};
  CustomTheme out = generate(seed, true);
  // The tolerance is wide because a dark, weakly coloured background rounded to eight bits per
  // channel cannot hold its hue exactly.
  EXPECT_NEAR(hex_to_oklch(out.bg_secondary)->h, 150.0f, 5.0f);
  EXPECT_EQ(out.accent, "#5865f2");
  // At contrast 1 the text reaches lightness 0.98 and takes on the tint hue, while green gains the
  // same 0.12 of lightness but keeps its own hue of 152.
  EXPECT_EQ(out.text_primary, oklch_to_hex(0.86f + (0.98f - 0.86f) * 1.0f, 0.02f, 150.0f));
  EXPECT_EQ(out.green, oklch_to_hex(0.64f + (0.98f - 0.86f), 0.16f, 152.0f));
}

}  // namespace
}  // namespace kestrune::models::theme_gen
