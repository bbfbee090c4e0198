#pragma once
// What the Themes tab knows about themes and what its buttons and the
// editor's "Save as New Theme" and "Reset to Default" do. Everything lives in
// four signals of the state (`theme`, `custom_theme`, `custom_fancy_theme`,
// `saved_themes`); the root restyles the window from them and saves them.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "components/settings/theme_palette.hpp"
#include "models/theme.hpp"
#include "state/field.hpp"
#include "state/handle.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

// A built-in theme: its id, its button's label and the three colours of its swatch.
struct BuiltinTheme {
  std::string_view id;
  std::string_view label;
  std::array<std::string_view, 3> swatch;
};

// The Basic group's rows first, then the Fancy group's, in the order shown.
inline constexpr BuiltinTheme kBuiltinThemes[] = {
    {"dark", "Light", {"#1e1f22", "#2b2d31", "#313338"}},
    {"ultra-dark", "Dark", {"#000000", "#08090a", "#101113"}},
    {"obsidian", "Obsidian", {"#08070c", "#16131e", "#2a2540"}},
    {"emerald", "Emerald", {"#070f0b", "#0f241b", "#18a674"}},
    {"ruby", "Ruby", {"#100609", "#24101a", "#c22a4e"}},
};
inline constexpr std::size_t kBasicBuiltins = 2;

// "saved-" and the id in decimal.
[[nodiscard]] std::string saved_theme_id(std::uint64_t id);
// One more than the largest id, or 1 for an empty list.
[[nodiscard]] std::uint64_t next_saved_theme_id(std::span<const models::SavedTheme> themes);
// "Theme N" for the first N from the count plus one that no saved theme is named.
[[nodiscard]] std::string new_theme_name(std::span<const models::SavedTheme> themes);
// The name, or "Untitled" when it holds nothing but white space.
[[nodiscard]] std::string display_name(const models::SavedTheme& theme);
// The selected theme is a Fancy one: a fancy saved theme, or one of the Fancy ids.
[[nodiscard]] bool selected_is_fancy(std::string_view theme, std::span<const models::SavedTheme> themes);
// The three colours a palette's button shows: primary background, then the
// glow (Fancy) or the secondary background, then the accent; each safe for a
// style attribute.
[[nodiscard]] std::array<std::string, 3> palette_swatches(const models::CustomTheme& palette, bool fancy);

// The Basic "Custom" button: starts the Basic custom palette from the theme
// selected before (unless "custom" is selected already) and selects it.
void select_basic_custom(const state::AppState& state);
// The Fancy "Custom" button: takes the palette of a Fancy built-in or a fancy
// saved theme that is selected, else keeps the last Fancy custom palette, and
// selects it.
void select_fancy_custom(const state::AppState& state);

// Appends the edited palette as a new saved theme and selects it.
void save_as_new_theme(const PaletteRef& palette, bool fancy,
                       state::Pref<std::vector<models::SavedTheme>> saved, state::Pref<std::string> theme);
// Gives the edited palette the Obsidian palette (Fancy) or the default one;
// the selection stays.
void reset_to_default(const PaletteRef& palette, bool fancy);

}  // namespace kestrune::components::settings
