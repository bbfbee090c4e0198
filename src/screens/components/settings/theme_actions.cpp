/*
 * Each action reads the preferences, works out a palette, an id or a name, and writes it back
 * through `set_pref` or `edit_pref`. The palette or the new list entry is written before the theme
 * id, so the id never selects something not yet in place.
 */
#include "components/settings/theme_actions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "state/app_state.hpp"

namespace kestrune::components::settings {

namespace {

// Must agree with the Fancy rows of `kBuiltinThemes`: an id missing here would count as Basic, and
// the Fancy Custom button would not take its palette.
[[nodiscard]] bool is_fancy_builtin(std::string_view theme) {
  return theme == "obsidian" || theme == "emerald" || theme == "ruby";
}

}  // namespace

std::string saved_theme_id(std::uint64_t id) { return fmt::format("saved-{}", id); }

// Only themes still in the list count: ids 1, 2 and 5 give 6, but once 5 is deleted the next is 3.
std::uint64_t next_saved_theme_id(std::span<const models::SavedTheme> themes) {
  std::uint64_t largest = 0;
  for (const models::SavedTheme& theme : themes) largest = std::max(largest, theme.id);
  return largest + 1;
}

// With "Theme 1" and "Theme 3" stored, the search starts at 3, finds it taken and returns "Theme
// 4"; the gap at 2 stays.
std::string new_theme_name(std::span<const models::SavedTheme> themes) {
  for (std::size_t n = themes.size() + 1;; ++n) {
    std::string name = fmt::format("Theme {}", n);
    const bool taken =
        std::ranges::any_of(themes, [&](const models::SavedTheme& t) { return t.name == name; });
    if (!taken) return name;
  }
}

std::string display_name(const models::SavedTheme& theme) {
  // Shown as stored, blanks around it included, once it holds anything else.
  return base::unicode::trim(theme.name).empty() ? std::string("Untitled") : theme.name;
}

bool selected_is_fancy(std::string_view theme, std::span<const models::SavedTheme> themes) {
  // A saved theme's own flag decides; an id that matches nothing counts as Basic.
  if (const models::SavedTheme* saved = models::SavedTheme::find(themes, theme)) return saved->fancy;
  return is_fancy_builtin(theme) || theme == "custom-fancy";
}

std::array<std::string, 3> palette_swatches(const models::CustomTheme& palette, bool fancy) {
  return {swatch_color(palette, "bg_primary"), swatch_color(palette, fancy ? "glow" : "bg_secondary"),
          swatch_color(palette, "accent")};
}

void select_basic_custom(const state::AppState& state) {
  const auto& prefs = state->prefs;
  const std::string selected = prefs.theme.peek();
  // A click while "custom" is selected must not start the palette over, or the user's edits would
  // be lost.
  if (selected != "custom") {
    const models::SavedTheme* saved = models::SavedTheme::find(prefs.saved_themes.peek(), selected);
    state::set_pref(prefs.custom_theme,
                    saved && !saved->fancy ? saved->palette : models::CustomTheme::from_theme_name(selected));
  }
  state::set_pref(prefs.theme, "custom");
}

void select_fancy_custom(const state::AppState& state) {
  const auto& prefs = state->prefs;
  const std::string selected = prefs.theme.peek();
  const models::SavedTheme* saved = models::SavedTheme::find(prefs.saved_themes.peek(), selected);
  if (saved && saved->fancy)
    state::set_pref(prefs.custom_fancy_theme, saved->palette);
  else if (is_fancy_builtin(selected))
    state::set_pref(prefs.custom_fancy_theme, models::CustomTheme::from_theme_name(selected));
  // When a Basic theme was selected, no palette has been written by now.
  state::set_pref(prefs.theme, "custom-fancy");
}

void save_as_new_theme(const PaletteRef& palette, bool fancy,
                       state::Pref<std::vector<models::SavedTheme>> saved, state::Pref<std::string> theme) {
  models::CustomTheme colours = ui::untrack([&] { return palette.get(); });
  const std::uint64_t id = next_saved_theme_id(saved.peek());
  models::SavedTheme added;
  added.id = id;
  added.name = new_theme_name(saved.peek());
  added.fancy = fancy;
  added.palette = std::move(colours);
  state::edit_pref(saved, [&](std::vector<models::SavedTheme>& all) { all.push_back(std::move(added)); });
  state::set_pref(theme, saved_theme_id(id));
}

void reset_to_default(const PaletteRef& palette, bool fancy) {
  models::CustomTheme fresh =
      fancy ? models::CustomTheme::from_theme_name("obsidian") : models::CustomTheme{};
  // Replaces the whole record, so the seed and the pinned names go along with the colours.
  palette.update([&](models::CustomTheme& theme) { theme = fresh; });
}

}  // namespace kestrune::components::settings
