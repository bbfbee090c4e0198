/*
 * Checks how colour themes are looked up by name, edited and regenerated, and how a saved theme is
 * found from a textual id. The palette tests start from a built-in or default theme, change it
 * through its own methods, then compare single fields or whole themes. Two pieces of state steer
 * regeneration: the seed that colours are generated from, and the set of pinned keys whose colours
 * are kept. Expected generated colours come from theme_gen itself, so the tests check how its
 * results are applied, not the colour values.
 */
#include "models/theme.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "models/theme_gen.hpp"

namespace kestrune::models {
namespace {

// The accent is the one input that varies, so a difference between two generated palettes comes
// from it.
ThemeSeed seed_with_accent(std::string accent) {
  return ThemeSeed{.accent = std::move(accent),
                   .tint_hue = std::nullopt,
                   .tint = 0.4f,
                   .brightness = 0.5f,
                   .contrast = 0.5f};
}

TEST(BuiltinThemes, MatchIdsExactly) {
  CustomTheme ruby = CustomTheme::from_theme_name("ruby");
  EXPECT_EQ(ruby.bg_primary, "#100609");
  EXPECT_EQ(ruby.glow, "#3a0f1c");
  EXPECT_FALSE(ruby.seed);
  EXPECT_TRUE(ruby.pinned.empty());
  EXPECT_EQ(CustomTheme::from_theme_name("ultra-dark").accent, "#5f6cf7");
  EXPECT_EQ(CustomTheme::from_theme_name("obsidian").text_dim, "#55506a");
  EXPECT_EQ(CustomTheme::from_theme_name("emerald").red, "#f2545f");
  // Names are case-sensitive, and an unknown or empty one gives the default theme rather than an
  // error.
  for (const char* other : {"Ruby", "dark", "", "custom"})
    EXPECT_EQ(CustomTheme::from_theme_name(other), CustomTheme{});
}

TEST(CustomTheme, FieldLookupKnowsTheThirteenKeysOnly) {
  CustomTheme theme;
  EXPECT_EQ(theme.field_mut("glow"), &theme.glow);
  EXPECT_EQ(theme.field_mut("bg_primary"), &theme.bg_primary);
  // Null tells the caller that the key is no colour; a real member such as seed is refused too.
  EXPECT_EQ(theme.field_mut("Accent"), nullptr);
  EXPECT_EQ(theme.field_mut("seed"), nullptr);
}

TEST(CustomTheme, RegenerateWithoutSeedIsAFixedPalette) {
  CustomTheme theme = CustomTheme::from_theme_name("ruby");
  theme.regenerate(false);
  EXPECT_EQ(theme, CustomTheme::from_theme_name("ruby"));
}

TEST(CustomTheme, PinnedColoursSurviveUntilUnpinned) {
  CustomTheme theme;
  theme.seed = seed_with_accent("#5865f2");
  theme.regenerate(false);
  theme.pinned = {"accent"};
  // Written by hand after pinning: a regeneration that ignored the pin would replace it with a
  // colour from the new seed.
  theme.accent = "#123456";
  theme.seed->accent = "#e0303a";
  theme.regenerate(false);
  EXPECT_EQ(theme.accent, "#123456");
  EXPECT_EQ(theme.accent_hover, models::theme_gen::generate(*theme.seed, false).accent_hover);
  // No regenerate call follows, so unpin itself must drop the key and refresh the colour.
  theme.unpin("accent", false);
  EXPECT_TRUE(theme.pinned.empty());
  EXPECT_EQ(theme.accent, models::theme_gen::generate(*theme.seed, false).accent);
}

TEST(CustomTheme, SetColorInfersASeedAndPinsOnlyThatKey) {
  CustomTheme theme = CustomTheme::from_theme_name("obsidian");
  // Copied before the edit, because the expected seed is inferred from the untouched palette.
  const CustomTheme before = theme;
  theme.set_color("red", "#ABCDEF", true);
  ASSERT_TRUE(theme.seed);
  EXPECT_EQ(*theme.seed, models::theme_gen::infer_seed(before, true));
  EXPECT_EQ(theme.pinned, (std::set<std::string>{"red"}));
  EXPECT_EQ(theme.red, "#ABCDEF");         // unchanged text, no validation
  EXPECT_EQ(theme.accent, before.accent);  // no regeneration

  // A seed already there is kept and the set grows.
  theme.set_color("glow", "x", true);
  EXPECT_EQ(*theme.seed, models::theme_gen::infer_seed(before, true));
  EXPECT_EQ(theme.pinned, (std::set<std::string>{"glow", "red"}));
}

TEST(CustomTheme, SetColorWithAnUnknownKeyStillGivesASeed) {
  CustomTheme theme;
  theme.set_color("shadow", "#000000", false);
  EXPECT_TRUE(theme.seed);
  EXPECT_TRUE(theme.pinned.empty());
  // With the inferred seed cleared, equality with the default shows that the unknown key wrote no
  // colour.
  CustomTheme colours_only = theme;
  colours_only.seed.reset();
  EXPECT_EQ(colours_only, CustomTheme{});
}

TEST(SavedThemeFind, ParsesTheIdStrictly) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Two entries share id 7, so the lookup must return the earlier one. kMax is
  // 18446744073709551615; the id one higher in the cases overflows and must find nothing.
  const std::vector<SavedTheme> themes = {
      {.id = 7, .name = "first", .fancy = false, .palette = {}},
      {.id = 7, .name = "second", .fancy = true, .palette = {}},
      {.id = kMax, .name = "max", .fancy = false, .palette = {}},
  };
  struct Case {
    const char* id;
    const char* found;
  };
  const Case cases[] = {
      {"saved-7", "first"},
      {"saved-+7", "first"},
      {"saved-007", "first"},
      {"saved-18446744073709551615", "max"},
      {"saved-18446744073709551616", nullptr},
      {"saved-", nullptr},
      {"saved-+", nullptr},
      {"saved--", nullptr},
      {"saved--7", nullptr},
      {"saved- 7", nullptr},
      {"saved-7a", nullptr},
      {"Saved-7", nullptr},
      {"saved-8", nullptr},
      {"saved-++7", nullptr},
  };
  for (const Case& c : cases) {
    const SavedTheme* found = SavedTheme::find(themes, c.id);
    if (c.found == nullptr)
      EXPECT_EQ(found, nullptr) << c.id;
    else {
      ASSERT_NE(found, nullptr) << c.id;
      EXPECT_EQ(found->name, c.found) << c.id;
    }
  }
}

}  // namespace
}  // namespace kestrune::models
