/*
 * Reads and writes custom and saved themes as JSON and pins which input is filled with defaults,
 * which is refused and what the written text looks like. Most cases read text directly with
 * from_str; one goes through an already parsed value, where repeated keys are treated differently.
 */
#include <gtest/gtest.h>

#include "json/read.hpp"
#include "json/write.hpp"
#include "models/theme.hpp"

namespace kestrune::models {
namespace {

// Returns a default theme after a failed read, so the test reports the error and carries on.
// EXPECT is needed because ASSERT works only in functions that return void.
CustomTheme read(std::string_view text) {
  auto theme = json::from_str<CustomTheme>(text);
  EXPECT_TRUE(theme) << text << ": " << (theme ? "" : theme.error().message());
  return theme ? *theme : CustomTheme{};
}

TEST(CustomThemeJson, ReadsWithDefaultsAndWritesOnlyWhatIsThere) {
  EXPECT_EQ(read("{}"), CustomTheme{});
  const std::string plain = json::to_pretty_string(CustomTheme{});
  EXPECT_EQ(plain.find("seed"), std::string::npos);
  EXPECT_EQ(plain.find("pinned"), std::string::npos);
  EXPECT_TRUE(plain.starts_with("{\n  \"bg_primary\": \"#1e1f22\",\n"));
  EXPECT_TRUE(plain.ends_with("  \"glow\": \"#1c2040\"\n}"));

  // Keys match by exact case and unknown ones are skipped, so "Accent" and "fancy" change nothing.
  CustomTheme accent_only = read(R"({"accent": "#ff0000", "Accent": "#00ff00", "fancy": true})");
  CustomTheme expected;
  expected.accent = "#ff0000";
  EXPECT_EQ(accent_only, expected);

  EXPECT_EQ(read(R"({"red": "tomato"})").red, "tomato");  // no check of form
  EXPECT_EQ(read(R"({"seed": null})").seed, std::nullopt);

  CustomTheme pinned = read(R"({"pinned": ["red", "accent", "red"]})");
  // The pinned keys form a set: the repeated "red" collapses and the keys are written in sorted
  // order, whatever order they came in.
  EXPECT_EQ(pinned.pinned, (KeySet{"accent", "red"}));
  EXPECT_NE(json::to_pretty_string(pinned).find("\"pinned\": [\n    \"accent\",\n    \"red\"\n  ]"),
            std::string::npos);
  EXPECT_EQ(json::to_pretty_string(read(R"({"pinned": []})")).find("pinned"), std::string::npos);

  CustomTheme seeded =
      read(R"({"seed": {"accent": "#5865f2", "tint": 1, "brightness": 0.5, "contrast": 0.25}})");
  ASSERT_TRUE(seeded.seed);
  EXPECT_EQ(seeded.seed->tint, 1.0f);
  EXPECT_FALSE(seeded.seed->tint_hue);
  // Inside a seed an absent tint_hue is written as null, whereas an absent seed is left out
  // altogether.
  EXPECT_NE(json::to_pretty_string(seeded).find("\"tint_hue\": null"), std::string::npos);

  // A short array fills the colours in order and leaves the rest at their defaults.
  CustomTheme array = read(R"(["#000000", "#111111"])");
  EXPECT_EQ(array.bg_secondary, "#111111");
  EXPECT_EQ(array.bg_tertiary, CustomTheme{}.bg_tertiary);
}

// A seed has to be complete: only tint_hue may be missing, and in the array form even that needs
// its place, so four elements are too few. Null is refused for pinned although it is accepted for
// seed.
TEST(CustomThemeJson, RefusesWrongTypesAndIncompleteSeeds) {
  for (const char* bad :
       {R"({"accent": null})", R"({"accent": 5})", R"("dark")", R"({"pinned": null})",
        R"({"accent": "#000000", "accent": "#111111"})",
        R"({"seed": {"accent": "#5865f2", "brightness": 0.5, "contrast": 0.25}})",
        R"({"seed": {"accent": "#5865f2", "tint": "1", "brightness": 0.5, "contrast": 0.25}})",
        R"({"seed": ["#5865f2", null, 1, 1]})",
        R"(["1","2","3","4","5","6","7","8","9","10","11","12","13",null,[],"16"])"})
    EXPECT_FALSE(json::from_str<CustomTheme>(bad)) << bad;
}

TEST(CustomThemeJson, AnImportedValueMayRepeatAKey) {
  // The import parses the file into a generic value first, where a repeated
  // key has already collapsed.
  nlohmann::json value =
      nlohmann::json::parse(R"({"accent": "#000000", "accent": "#123456", "fancy": true})");
  // The value holds only the last accent, "#123456", so the duplicate check that from_str makes
  // has nothing to find.
  auto theme = json::from_value<CustomTheme>(value);
  ASSERT_TRUE(theme) << theme.error().message();
  EXPECT_EQ(theme->accent, "#123456");
}

TEST(SavedThemeJson, ReadsStrictIdsAndDefaultsFancy) {
  auto list = json::from_str<std::vector<SavedTheme>>(R"([{"id": 7, "name": "Mine", "palette": {}}])");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_FALSE(list->at(0).fancy);
  // An absent fancy reads as false and is then written out, unlike the optional parts of a theme.
  EXPECT_TRUE(
      json::to_pretty_string(list->at(0))
          .starts_with("{\n  \"id\": 7,\n  \"name\": \"Mine\",\n  \"fancy\": false,\n  \"palette\": {\n"));
  // The id must be a non-negative whole number, and name and palette are required.
  for (const char* bad :
       {R"([{"id": -1, "name": "n", "palette": {}}])", R"([{"id": 1.5, "name": "n", "palette": {}}])",
        R"([{"id": "7", "name": "n", "palette": {}}])", R"([{"id": 7, "palette": {}}])",
        R"([{"id": 7, "name": "n"}])", R"([[7, "n", false]])", R"({"id": 7})"})
    EXPECT_FALSE(json::from_str<std::vector<SavedTheme>>(bad)) << bad;
}

}  // namespace
}  // namespace kestrune::models
