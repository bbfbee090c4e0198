#pragma once
// Makes the program known to the Linux desktop without an installer: the icon
// and a desktop file under the user's data directory, and the handler of the
// "kestrune://" URL scheme in the user's "mimeapps.list". Each file is written
// only when its bytes differ from what is on disk, through a temporary file
// and a rename. Failures are warnings; start-up never stops for them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kestrune::desktop::desktop_entry {

inline constexpr std::string_view kSchemeMime = "x-scheme-handler/kestrune";

// Writes the icon, the desktop file and the association, in that order.
void install();

// Leaves the file alone when it already holds exactly `bytes`; otherwise
// creates the parent folders and replaces it atomically.
[[nodiscard]] Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// XDG_DATA_HOME when absolute, else HOME/.local/share; nothing without HOME.
[[nodiscard]] std::optional<std::filesystem::path> data_dir();
// XDG_CONFIG_HOME when absolute, else HOME/.config; nothing without HOME.
[[nodiscard]] std::optional<std::filesystem::path> config_root();

// The program as one argument of an Exec line, "%" doubled. Quoted only when
// it holds a character the Desktop Entry rules reserve (a blank, a quote,
// "$", "~", ...) or a control character: xdg-open 1.1.3 runs the Exec line's
// first word as it stands, quotes and all. Quoting follows the Desktop Entry
// rules, then the string value escapes (a backslash becomes four, a quote or
// dollar sign gets two backslashes).
[[nodiscard]] std::string quote_exec_argument(std::string_view path);

// The desktop file's text for `program` (already valid UTF-8) and `icon`.
[[nodiscard]] std::string desktop_file_text(std::string_view program, std::string_view icon);

// "mimeapps.list" with the scheme's handler added under "[Default
// Applications]", or nothing when a handler is already there.
[[nodiscard]] std::optional<std::string> with_association(std::string_view mimeapps);

}  // namespace kestrune::desktop::desktop_entry
