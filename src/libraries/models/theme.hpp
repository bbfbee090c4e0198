#pragma once
// The user's own themes: a palette of 13 colours, the generator input it was
// made from and the colours fixed by hand; saved themes kept under a name.
// Each is read by the strict JSON layer (json::from_str / json::from_value)
// and written by the local files' writer (models/prefs_json.hpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/unknown_keys.hpp"
#include "models/prefs_json.hpp"

namespace kestrune::models {

// Generator input of a palette (see theme_gen).
struct ThemeSeed {
  std::string accent;
  std::optional<float> tint_hue;  // degrees; absent: the tint follows the accent's hue
  float tint = 0;                 // strengths 0..1, clamped by the generator
  float brightness = 0;
  float contrast = 0;

  bool operator==(const ThemeSeed&) const = default;
};

struct CustomTheme {
  // Colours, as text: any string is stored unchanged; the program's own are "#rrggbb".
  std::string bg_primary = "#1e1f22";
  std::string bg_secondary = "#2b2d31";
  std::string bg_tertiary = "#313338";
  std::string bg_hover = "#35373c";
  std::string bg_active = "#404249";
  std::string accent = default_accent();
  std::string accent_hover = default_accent_hover();
  std::string text_primary = default_text_primary();
  std::string text_muted = default_text_muted();
  std::string text_dim = default_text_dim();
  std::string green = default_green();
  std::string red = default_red();
  std::string glow = default_glow();
  std::optional<ThemeSeed> seed;
  KeySet pinned;  // colour key names the generator leaves alone; byte order

  bool operator==(const CustomTheme&) const = default;

  // The 13 colour keys in declaration order.
  static constexpr std::string_view kColorKeys[] = {
      "bg_primary",   "bg_secondary", "bg_tertiary", "bg_hover", "bg_active", "accent", "accent_hover",
      "text_primary", "text_muted",   "text_dim",    "green",    "red",       "glow"};

  [[nodiscard]] static std::string default_accent() { return "#5865f2"; }
  [[nodiscard]] static std::string default_accent_hover() { return "#4752c4"; }
  [[nodiscard]] static std::string default_text_primary() { return "#dbdee1"; }
  [[nodiscard]] static std::string default_text_muted() { return "#80848e"; }
  [[nodiscard]] static std::string default_text_dim() { return "#4e5058"; }
  [[nodiscard]] static std::string default_green() { return "#23a55a"; }
  [[nodiscard]] static std::string default_red() { return "#f23f43"; }
  [[nodiscard]] static std::string default_glow() { return "#1c2040"; }

  // The palette of a built-in theme ("ruby", "emerald", "obsidian",
  // "ultra-dark"; exact match); any other id, "dark" included, gives the default.
  [[nodiscard]] static CustomTheme from_theme_name(std::string_view id);

  // The colour under one of the 13 key names (exact match), else nothing.
  [[nodiscard]] std::string* field_mut(std::string_view key);
  [[nodiscard]] const std::string* field(std::string_view key) const;

  // Rewrites every unpinned colour from the seed; a theme without seed is a
  // fixed palette and stays as it is.
  void regenerate(bool fancy);
  // Sets one colour by hand (unchecked) and pins it; a theme without seed
  // first gets one inferred from its colours, with nothing pinned.
  void set_color(std::string_view key, std::string text, bool fancy);
  // Releases a hand-set colour and regenerates.
  void unpin(std::string_view key, bool fancy);
};

struct SavedTheme {
  std::uint64_t id = 0;  // the theme id "saved-<id>" names it
  std::string name;
  bool fancy = false;
  CustomTheme palette;

  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const SavedTheme&) const = default;

  // The first saved theme named by `theme_id` ("saved-" and a decimal id,
  // one leading "+" allowed), or nullptr.
  [[nodiscard]] static const SavedTheme* find(std::span<const SavedTheme> themes, std::string_view theme_id);
};

constexpr auto describe(json::Type<ThemeSeed>) {
  return json::record<ThemeSeed>(
      "ThemeSeed", json::required("accent", &ThemeSeed::accent),
      json::optional("tint_hue", &ThemeSeed::tint_hue), json::required("tint", &ThemeSeed::tint),
      json::required("brightness", &ThemeSeed::brightness), json::required("contrast", &ThemeSeed::contrast));
}

constexpr auto describe(json::Type<CustomTheme>) {
  auto colour = [](std::string_view key, std::string CustomTheme::*member, auto make_default) {
    return json::with_default(key, member, make_default);
  };
  return json::record<CustomTheme>(
      "CustomTheme", colour("bg_primary", &CustomTheme::bg_primary, [] { return std::string("#1e1f22"); }),
      colour("bg_secondary", &CustomTheme::bg_secondary, [] { return std::string("#2b2d31"); }),
      colour("bg_tertiary", &CustomTheme::bg_tertiary, [] { return std::string("#313338"); }),
      colour("bg_hover", &CustomTheme::bg_hover, [] { return std::string("#35373c"); }),
      colour("bg_active", &CustomTheme::bg_active, [] { return std::string("#404249"); }),
      colour("accent", &CustomTheme::accent, &CustomTheme::default_accent),
      colour("accent_hover", &CustomTheme::accent_hover, &CustomTheme::default_accent_hover),
      colour("text_primary", &CustomTheme::text_primary, &CustomTheme::default_text_primary),
      colour("text_muted", &CustomTheme::text_muted, &CustomTheme::default_text_muted),
      colour("text_dim", &CustomTheme::text_dim, &CustomTheme::default_text_dim),
      colour("green", &CustomTheme::green, &CustomTheme::default_green),
      colour("red", &CustomTheme::red, &CustomTheme::default_red),
      colour("glow", &CustomTheme::glow, &CustomTheme::default_glow),
      json::with_default("seed", &CustomTheme::seed), json::with_default("pinned", &CustomTheme::pinned));
}

constexpr auto describe(json::Type<SavedTheme>) {
  return json::record<SavedTheme>(
             "SavedTheme", json::required("id", &SavedTheme::id), json::required("name", &SavedTheme::name),
             json::with_default("fancy", &SavedTheme::fancy), json::required("palette", &SavedTheme::palette))
      .keeping_unknown_keys(&SavedTheme::unknown);
}

// A seed's hue is written as null when it is absent or not finite.
void write_value(json::Writer& w, const ThemeSeed& seed);
// A palette leaves out `seed` without a seed and `pinned` when nothing is pinned.
void write_value(json::Writer& w, const CustomTheme& theme);

}  // namespace kestrune::models
