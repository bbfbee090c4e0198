#pragma once
// The user's own themes: a palette of 13 colours, the generator input it was
// made from and the colours fixed by hand; saved themes kept under a name.
// Reading and writing their JSON lives in models/theme_json.hpp.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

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
  std::set<std::string> pinned;  // colour key names the generator leaves alone; byte order

  bool operator==(const CustomTheme&) const = default;

  // The 13 colour keys in declaration order.
  static constexpr std::string_view kColorKeys[] = {
      "bg_primary", "bg_secondary", "bg_tertiary", "bg_hover", "bg_active", "accent",  "accent_hover",
      "text_primary", "text_muted", "text_dim", "green", "red", "glow"};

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

  bool operator==(const SavedTheme&) const = default;

  // The first saved theme named by `theme_id` ("saved-" and a decimal id,
  // one leading "+" allowed), or nullptr.
  [[nodiscard]] static const SavedTheme* find(std::span<const SavedTheme> themes, std::string_view theme_id);
};

}  // namespace kestrune::models
