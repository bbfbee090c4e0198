#pragma once
// Readers of what other programs leave on disk, kept apart from the rest so
// that they build alone (their fuzz targets): a desktop file's icon, program
// and name, and a process's parent from "/proc/N/stat".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::screenshare::app_audio::platform {

// What one desktop file contributes to the icon lookup.
struct DesktopEntry {
  std::string icon;                 // the "Icon=" value, trimmed
  std::optional<std::string> exec;  // the file name of the first word of "Exec="
  std::optional<std::string> name;  // the first "Name=", trimmed and lower-cased
  bool operator==(const DesktopEntry&) const = default;
};

// Reads lines up to the first group other than "[Desktop Entry]" (or the
// first line that is not UTF-8); an entry only when it names an icon.
[[nodiscard]] std::optional<DesktopEntry> read_desktop_file(std::string_view text);

// The parent's process id from the text of "/proc/N/stat": the second field
// after the last ")"; none when it does not read as a decimal u32.
[[nodiscard]] std::optional<std::uint32_t> parent_pid_from_stat(std::string_view stat);

}  // namespace kestrune::screenshare::app_audio::platform
