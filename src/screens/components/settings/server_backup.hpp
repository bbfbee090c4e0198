#pragma once
// The backup section of the General tab: downloads the server's database
// into a file the user picks ("kestrune-backup-YYYY-MM-DD.db" suggested),
// streamed to disk and put in place only once whole.

#include <cstdint>
#include <string>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element BackupSection(const state::AppState& state);

// "kestrune-backup-2025-01-31.db" for the local date of `when`.
[[nodiscard]] std::string backup_file_name(std::time_t when);
// "Backup saved (0.2 MB)." (tenths, halves to even).
[[nodiscard]] std::string backup_saved_text(std::uint64_t bytes);

}  // namespace kestrune::components::settings
