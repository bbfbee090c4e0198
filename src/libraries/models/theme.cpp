/*
 * Fills a theme's colours from a built-in palette or from a seed, writes themes as JSON and looks
 * up saved ones. Palettes, keys and member pointers share one order, so an index means the same
 * colour in all three. The first single-colour edit infers a seed if there is none and pins that
 * colour; regenerating then replaces only colours that are not pinned.
 */
#include "models/theme.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "models/theme_gen.hpp"

namespace kestrune::models {

namespace {

struct BuiltinPalette {
  std::string_view id;
  std::array<std::string_view, 13> colors;  // in CustomTheme::kColorKeys order
};

constexpr BuiltinPalette kBuiltins[] = {
    {"ruby",
     {"#100609", "#240d12", "#1b0a0e", "#1e1518", "#340d16", "#c22a4e", "#9c1940", "#f5e9ec", "#a8848c",
      "#6a4a52", "#33d17a", "#ff4757", "#3a0f1c"}},
    {"emerald",
     {"#070f0b", "#0e2018", "#0a1913", "#161d1a", "#103022", "#18a674", "#128a5f", "#e7f3ec", "#8ba99c",
      "#4d685a", "#34d399", "#f2545f", "#103524"}},
    {"obsidian",
     {"#08070c", "#110f17", "#0d0c11", "#17161b", "#1b192a", "#5a5ce0", "#4a4cc0", "#ece9f0", "#928da0",
      "#55506a", "#29c983", "#ef4a5a", "#141020"}},
    {"ultra-dark",
     {"#000000", "#08090a", "#101113", "#1a1b1e", "#232428", "#5f6cf7", "#4d59e8", "#f2f3f5", "#93979f",
      "#55585f", "#2dc76d", "#f2434a", "#14151a"}},
};

// The colour members in kColorKeys order; one table serves lookup and copying.
constexpr std::string CustomTheme::*kColorMembers[] = {
    &CustomTheme::bg_primary,   &CustomTheme::bg_secondary, &CustomTheme::bg_tertiary,
    &CustomTheme::bg_hover,     &CustomTheme::bg_active,    &CustomTheme::accent,
    &CustomTheme::accent_hover, &CustomTheme::text_primary, &CustomTheme::text_muted,
    &CustomTheme::text_dim,     &CustomTheme::green,        &CustomTheme::red,
    &CustomTheme::glow,
};
// Checks the counts only. Two swapped entries would still compile and store each colour under the
// other's key.
static_assert(std::size(kColorMembers) == std::size(CustomTheme::kColorKeys));

}  // namespace

CustomTheme CustomTheme::from_theme_name(std::string_view id) {
  // An id that matches no palette returns this default-constructed theme unchanged.
  CustomTheme theme;
  for (const BuiltinPalette& builtin : kBuiltins) {
    if (builtin.id != id) continue;
    for (std::size_t i = 0; i < builtin.colors.size(); ++i) theme.*kColorMembers[i] = builtin.colors[i];
  }
  return theme;
}

// The pointer leads into this object and is null for an unknown key.
std::string* CustomTheme::field_mut(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kColorKeys); ++i)
    if (kColorKeys[i] == key) return &(this->*kColorMembers[i]);
  return nullptr;
}

const std::string* CustomTheme::field(std::string_view key) const {
  // The cast lets both lookups share one loop; field_mut only takes an address, and the result is
  // const again.
  return const_cast<CustomTheme*>(this)->field_mut(key);
}

void CustomTheme::regenerate(bool fancy) {
  if (!seed) return;
  const CustomTheme generated = models::theme_gen::generate(*seed, fancy);
  for (std::size_t i = 0; i < std::size(kColorKeys); ++i) {
    if (pinned.contains(std::string(kColorKeys[i]))) continue;
    this->*kColorMembers[i] = generated.*kColorMembers[i];
  }
}

void CustomTheme::set_color(std::string_view key, std::string text, bool fancy) {
  // The seed is inferred before the new colour is stored, so it reflects the theme as it was. Pins
  // held without a seed are dropped.
  if (!seed) {
    seed = models::theme_gen::infer_seed(*this, fancy);
    pinned.clear();
  }
  // An unknown key changes no colour and is not pinned.
  if (std::string* color = field_mut(key)) {
    *color = std::move(text);
    pinned.emplace(key);
  }
}

void CustomTheme::unpin(std::string_view key, bool fancy) {
  // Without a seed regenerate() returns at once, so the pin goes but the colour stays.
  if (auto it = pinned.find(std::string(key)); it != pinned.end()) pinned.erase(it);
  regenerate(fancy);
}

void write_value(json::Writer& w, const ThemeSeed& seed) {
  w.begin_object();
  w.key("accent");
  w.string(seed.accent);
  w.key("tint_hue");
  // JSON has no NaN or infinity, so such a hue is written as null, like an absent one.
  if (seed.tint_hue && std::isfinite(*seed.tint_hue))
    w.number(*seed.tint_hue);
  else
    w.null();
  w.key("tint");
  w.number(seed.tint);
  w.key("brightness");
  w.number(seed.brightness);
  w.key("contrast");
  w.number(seed.contrast);
  w.end_object();
}

void write_value(json::Writer& w, const CustomTheme& theme) {
  w.begin_object();
  for (std::size_t i = 0; i < std::size(CustomTheme::kColorKeys); ++i) {
    w.key(CustomTheme::kColorKeys[i]);
    w.string(theme.*kColorMembers[i]);
  }
  // Without a seed or pins the key is left out entirely, not written as null or an empty array.
  if (theme.seed) {
    w.key("seed");
    write_value(w, *theme.seed);
  }
  if (!theme.pinned.empty()) {
    w.key("pinned");
    write_value(w, theme.pinned);
  }
  w.end_object();
}

const SavedTheme* SavedTheme::find(std::span<const SavedTheme> themes, std::string_view theme_id) {
  static constexpr std::string_view kPrefix = "saved-";
  if (theme_id.size() < kPrefix.size() + 1 || !theme_id.starts_with(kPrefix)) return nullptr;
  std::string_view digits = theme_id.substr(kPrefix.size());
  // std::from_chars accepts no plus sign, so one is removed first. "saved-+7" and "saved-007" both
  // find id 7, while "saved-++7" fails the digit check.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return nullptr;
  for (char c : digits)
    if (c < '0' || c > '9') return nullptr;
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return nullptr;  // above 2^64 - 1
  // The result points into the caller's span and is valid only as long as its elements; with
  // duplicate ids the first wins.
  for (const SavedTheme& theme : themes)
    if (theme.id == id) return &theme;
  return nullptr;
}

}  // namespace kestrune::models
