#pragma once
// Application icons for the picker: a display name and an optional
// executable hint turned into an icon file of the desktop's icon theme,
// read as a data URI. Blocking (a process and files); never on the UI thread.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screenshare/app_readers.hpp"

namespace kestrune::screenshare::app_audio::platform {

// The icon of an application, or nothing; answers (absent ones too) are
// cached for the life of the process under "{name}|{hint}".
[[nodiscard]] std::optional<std::string> resolve_icon(std::string_view name,
                                                      const std::optional<std::string>& hint);

// The lookup with its tables: the process has one (resolve_icon's); a test
// makes its own to start from nothing. The desktop files and folders are
// read from the environment once, on the first answer that is not cached.
class IconResolver {
 public:
  [[nodiscard]] std::optional<std::string> resolve(std::string_view name,
                                                   const std::optional<std::string>& hint);

 private:
  struct Tables {
    std::vector<std::filesystem::path> folders;  // of icon themes
    std::vector<DesktopEntry> entries;
  };
  std::mutex cache_mutex_;
  std::map<std::string, std::optional<std::string>, std::less<>> cache_;
  std::once_flag tables_once_;
  Tables tables_;
};

// The parts of the lookup, each over explicit folders.

// The personal data folder, then XDG_DATA_DIRS (or /usr/local/share and
// /usr/share), as the environment gives them.
[[nodiscard]] std::vector<std::filesystem::path> data_folders();
// The desktop files directly inside each folder's "applications", in order.
[[nodiscard]] std::vector<DesktopEntry> scan_desktop_entries(
    const std::vector<std::filesystem::path>& data_folders);
// The icon names to try, in order: the hint, the lower-cased name with
// spaces as "-", the entry whose program is the hint, the entry with the
// shortest name containing the name.
[[nodiscard]] std::vector<std::string> icon_candidates(std::string_view name,
                                                       const std::optional<std::string>& hint,
                                                       const std::vector<DesktopEntry>& entries);
// Where icon themes live: ~/.icons, each data folder's "icons", then the
// unthemed pixmaps.
[[nodiscard]] std::vector<std::filesystem::path> icon_folders(
    const std::vector<std::filesystem::path>& data_folders);
// The desktop's icon theme lookup: the theme, its
// parents, "hicolor", then the unthemed pixmaps; only regular files of at
// most 1 MiB, and no name, theme or folder that could step outside its
// folder ("/", "..").
[[nodiscard]] std::optional<std::filesystem::path> lookup_icon(
    const std::string& icon, const std::string& theme, int size, int scale,
    const std::vector<std::filesystem::path>& folders);
// The desktop's icon theme as "gsettings" reports it (within 5 s), when it
// is installed in `folders`; else "hicolor".
[[nodiscard]] std::string current_icon_theme(const std::vector<std::filesystem::path>& folders);
// "image/svg+xml" for an ".svg" file, "image/png" for anything else.
[[nodiscard]] std::string icon_mime(const std::filesystem::path& file);

// A regular file's bytes when it holds at most `limit` bytes.
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& file,
                                                         std::size_t limit = 1 << 20);
// Whether a name from another program is one plain path element.
[[nodiscard]] bool plain_name(std::string_view name);

}  // namespace kestrune::screenshare::app_audio::platform
