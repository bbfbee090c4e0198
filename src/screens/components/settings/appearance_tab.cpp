/*
 * Draws the theme picker from the stored preferences. AppearanceTab reads the selected theme id,
 * the two custom palettes and the saved themes, then sorts them into the Basic, Fancy and Saved
 * rows of buttons. Built-in, custom and saved themes share one string id space, so a button is
 * active when its own id equals the selected string. Clicks write a preference or start an import;
 * the rows themselves are only rebuilt from the preferences on the next render. The same selected
 * id decides whether an editor follows the rows and which palette it edits.
 */
#include "components/settings/appearance_tab.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "components/common/icons.hpp"
#include "components/settings/theme_editor.hpp"
#include "components/settings/theme_file.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

namespace {

using namespace ui::html;

// Makes one band per colour, in the order given. Each string goes into an inline style, so it has
// to be a valid CSS background value.
ui::Element swatch(std::span<const std::string> colours) {
  std::vector<ui::Element> bands;
  for (const std::string& colour : colours) bands.push_back(span({style("background: " + colour + ";")}));
  return div({cls("theme-swatch")}, std::move(bands));
}

std::string option_class(bool active) { return active ? "theme-option active" : "theme-option"; }

// The caller passes the click handler in because the two custom themes are selected through
// different functions, not by a plain preference write.
ui::Element palette_button(bool active, const models::CustomTheme& palette, bool fancy,
                           ui::html::Prop click) {
  const auto colours = palette_swatches(palette, fancy);
  return button({cls(option_class(active)), std::move(click)}, swatch(colours), "Custom");
}

ui::Element saved_theme_button(const state::AppState& state, const std::string& selected,
                               const models::SavedTheme& saved) {
  // The preference holds the id in the form saved_theme_id returns, not the bare `saved.id`, so
  // both the comparison and the stored value below use this form.
  const std::string id = saved_theme_id(saved.id);
  const std::string name = display_name(saved);
  const auto colours = palette_swatches(saved.palette, saved.fancy);
  // The handler owns copies of the preference handle and the id, since it runs after this render,
  // when the references passed in may be gone.
  return button({cls(option_class(selected == id)), title(name),
                 on_click([theme = state->prefs.theme, id](ui::Event&) { state::set_pref(theme, id); })},
                swatch(colours), span({cls("theme-name")}, name));
}

// What the editor edits for the selected theme, when it can be edited.
std::optional<CustomThemeEditorProps> editor_for(const state::AppState& state, const std::string& selected,
                                                 const std::vector<models::SavedTheme>& saved) {
  // These two ids must match the ones AppearanceTab compares for its custom buttons. An empty
  // third field means that the palette belongs to no saved theme.
  if (selected == "custom") return CustomThemeEditorProps{state, false, std::nullopt};
  if (selected == "custom-fancy") return CustomThemeEditorProps{state, true, std::nullopt};
  if (const models::SavedTheme* theme = models::SavedTheme::find(saved, selected))
    return CustomThemeEditorProps{state, theme->fancy, theme->id};
  // Built-in themes end here, and so does an id that matches no saved theme.
  return std::nullopt;
}

}  // namespace

ui::Element theme_button(const state::AppState& state, const std::string& selected, const BuiltinTheme& row) {
  // swatch takes strings, so the first three colours of the row are converted; a row must supply
  // at least three.
  const std::array<std::string, 3> colours{std::string(row.swatch[0]), std::string(row.swatch[1]),
                                           std::string(row.swatch[2])};
  return button(
      {cls(option_class(selected == row.id)), on_click([theme = state->prefs.theme, id = std::string(row.id)](
                                                           ui::Event&) { state::set_pref(theme, id); })},
      swatch(colours), std::string(row.label));
}

// The hooks are called before any branch, so their order is the same on each render.
ui::Element AppearanceTab(const state::AppState& state) {
  const auto& prefs = state->prefs;
  const std::string selected = prefs.theme.get();
  const models::CustomTheme custom = prefs.custom_theme.get();
  const models::CustomTheme custom_fancy = prefs.custom_fancy_theme.get();
  const std::vector<models::SavedTheme> saved = prefs.saved_themes.get();
  const auto importing = ui::use_signal(false);
  const auto import_error = ui::use_signal(std::string());
  const ThemeFileDialogs dialogs = use_theme_file_dialogs();

  std::vector<ui::Element> basic;
  std::vector<ui::Element> fancy;
  // Position in kBuiltinThemes decides the group: the first kBasicBuiltins entries go to Basic and
  // the rest to Fancy, so basic themes must stay at the front of the table. The custom buttons are
  // pushed afterwards and therefore end each row.
  for (std::size_t i = 0; i < std::size(kBuiltinThemes); ++i)
    (i < kBasicBuiltins ? basic : fancy).push_back(theme_button(state, selected, kBuiltinThemes[i]));
  basic.push_back(palette_button(selected == "custom", custom, false,
                                 on_click([state](ui::Event&) { select_basic_custom(state); })));
  fancy.push_back(palette_button(selected == "custom-fancy", custom_fancy, true,
                                 on_click([state](ui::Event&) { select_fancy_custom(state); })));

  std::vector<ui::Element> saved_row;
  for (const models::SavedTheme& theme : saved)
    saved_row.push_back(saved_theme_button(state, selected, theme));
  const bool default_fancy = selected_is_fancy(selected, saved);
  // Import is pushed last and without a condition, so the Saved row has a button even when no
  // theme is saved.
  saved_row.push_back(
      button({cls("theme-option theme-import"), title("Add a theme from a .json file"),
              on_click([saved_themes = prefs.saved_themes, theme = prefs.theme, default_fancy, dialogs,
                        importing, import_error](ui::Event&) {
                import_theme(saved_themes, theme, default_fancy, dialogs, importing, import_error);
              })},
             div({cls("theme-swatch theme-import-swatch")}, common::line_icon("plus", 18)), "Import"));

  const auto editor = editor_for(state, selected, saved);
  return div(
      {cls("settings-section")},
      div({cls("settings-group")}, h3({cls("settings-group-title")}, "Theme"),
          div({cls("theme-category")}, "Basic"), div({cls("theme-row")}, std::move(basic)),
          div({cls("theme-category")}, "Fancy"), div({cls("theme-row")}, std::move(fancy)),
          div({cls("theme-category")}, "Saved"), div({cls("theme-row saved-themes")}, std::move(saved_row)),
          import_error_line(import_error.get()),
          ui::when(saved.empty(),
                   [] {
                     return div({cls("settings-hint")},
                                "Save a custom theme to keep it here, or import one someone shared.");
                   })),
      ui::when(editor.has_value(), [&] {
        // The optional is dereferenced inside the lambda, not in the argument list, because it
        // must not be read while it is empty.
        return fragment(div({cls("settings-divider")}), ui::component(CustomThemeEditor, *editor));
      }));
}

}  // namespace kestrune::components::settings
