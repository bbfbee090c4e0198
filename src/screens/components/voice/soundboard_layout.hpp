#pragma once
// The user's own arrangement of a soundboard (favourites and named
// categories, kept per sound server in the preferences through
// AppStateRecord::edit_soundboard_layout) and the panel controls that go
// with it: the search box, the volume row, the tabs, the category name
// input, and the clip and category context menus.

#include <optional>
#include <string>

#include "components/voice/soundboard_values.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

// ---- edits of the sound server's layout (nothing without a sound server) ----
void toggle_favorite(const state::AppState& state, const std::string& clip_id);
void toggle_category_clip(const state::AppState& state, const std::string& category_id,
                          const std::string& clip_id);
void delete_category(const state::AppState& state, const std::string& category_id);
// Opens the name input for `purpose`, its text set to `name`.
void open_category_input(const SoundboardValues& v, CatInput purpose, std::string name);
// Enter or "Save" in the name input: a new category (shown at once when it
// came from the add tab) or a rename; a blank name keeps the input open.
void save_category(const state::AppState& state, const SoundboardValues& v);
// The volume slider's input ("105"): 1.05 stored, mirrored for the voice
// engine; text that is no number is ignored.
void set_volume_from_input(const state::AppState& state, const std::string& text);

// ---- the controls ----
[[nodiscard]] ui::Element search_box(const SoundboardView& view);
[[nodiscard]] ui::Element volume_row(const SoundboardView& view);
[[nodiscard]] ui::Element tab_strip(const SoundboardView& view);
[[nodiscard]] ui::Element category_input(const SoundboardView& view);

// The open menus with their backdrops (the native video windows hide meanwhile);
// `close_*` are the panel's callbacks that clear clip_menu and cat_menu.
[[nodiscard]] ui::Element clip_menu(const SoundboardView& view, const ui::Callback<>& close_clip_menu);
[[nodiscard]] ui::Element category_menu(const SoundboardView& view, const ui::Callback<>& close_cat_menu);

}  // namespace kestrune::components::voice
