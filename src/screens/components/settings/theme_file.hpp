#pragma once
// Theme files: the small JSON files users pass each other. Export writes the
// palette being edited where the user chooses; import adds a file as a new
// saved theme and selects it. The dialogs are the desktop portal's, with one
// filter "JSON", unless a test provides others (ui::provide_context).
//
// The file: one object, two-space indentation, keys in byte order, no line
// feed at the end: the thirteen colours, "fancy", then "pinned" (when a key is
// pinned) and "seed" (when the palette has one) in their byte-order places.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/theme.hpp"
#include "rt/task.hpp"
#include "state/field.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

// A theme file is a few hundred bytes; a larger file is not read.
inline constexpr std::size_t kMaxThemeFileBytes = 1024 * 1024;

// The file's text. Seed figures are the record's 32-bit floats widened to
// double (0.35f is 0.3499999940395355); one that is not finite is null.
[[nodiscard]] std::string theme_file_text(const models::CustomTheme& palette, bool fancy);

// The name the save dialog proposes: the saved theme's name (which an
// imported file gave it) by the outside-name file rule, then ".json";
// "kestrune-theme.json" without a name.
[[nodiscard]] std::string export_file_name(const std::optional<std::string>& saved_name);

struct ThemeFileContent {
  models::CustomTheme palette;
  bool fancy = false;
  bool operator==(const ThemeFileContent&) const = default;
};

// Reads a file's text: one JSON value and white space around it; the palette
// by its record reader with the five backgrounds required, every colour "#"
// and three or six hex digits; "fancy" when it is true or false, else
// `default_fancy`. The error says why, for the log.
[[nodiscard]] base::Result<ThemeFileContent> read_theme_file(std::string_view text, bool default_fancy);

// The saved theme's name for a picked file: its last component without a
// final ".json" (exact case), trimmed.
[[nodiscard]] std::string imported_theme_name(const std::filesystem::path& picked);

// Appends the file's theme to the saved themes under the next id and selects
// it, with no wait between the two.
void add_imported_theme(state::Pref<std::vector<models::SavedTheme>> saved, state::Pref<std::string> theme,
                        ThemeFileContent content, std::string name);

// The dialogs of the theme files; none picked when the user cancels.
struct ThemeFileDialogs {
  using Save = std::function<rt::Task<std::optional<std::filesystem::path>>(std::string suggested_name)>;
  using Open = std::function<rt::Task<std::optional<std::filesystem::path>>()>;
  std::shared_ptr<const Save> save;
  std::shared_ptr<const Open> open;
  bool operator==(const ThemeFileDialogs&) const = default;
};
// The portal's save and open dialogs, without title or start folder.
[[nodiscard]] ThemeFileDialogs portal_theme_dialogs();
// A hook: the dialogs a test provides, else the portal's.
[[nodiscard]] ThemeFileDialogs use_theme_file_dialogs();

// Starts the import in the current component's scope (dropped with it) and
// returns: a cancelled dialog, an unreadable or refused file changes no
// theme. `error` is emptied when a file is picked and says why one was
// refused (too large, unreadable, no theme file, with the reader's reason);
// the log has the path too. A cancelled dialog leaves an earlier error. While
// the task runs `busy` is true, and a call while it is true does nothing.
void import_theme(state::Pref<std::vector<models::SavedTheme>> saved, state::Pref<std::string> theme,
                  bool default_fancy, const ThemeFileDialogs& dialogs, ui::Signal<bool> busy,
                  ui::Signal<std::string> error);
// The line under an Import button that shows `error`; nothing while it is empty.
[[nodiscard]] ui::Element import_error_line(const std::string& error);

// Starts the export of `palette` in the current component's scope. The file
// is replaced whole through a sibling temporary; a failed write is logged and
// said in the notice ("Couldn't export the theme: ..."). `busy` as for import.
void export_theme(const state::AppState& state, models::CustomTheme palette,
                  std::optional<std::string> saved_name, bool fancy, const ThemeFileDialogs& dialogs,
                  ui::Signal<bool> busy);

}  // namespace kestrune::components::settings
