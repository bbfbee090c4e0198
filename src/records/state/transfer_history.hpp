#pragma once
// The transfer history "transfers.json": the rows that matter after a
// restart, newest first, at most 200, never an unanswered offer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/save_report.hpp"
#include "state/transfers.hpp"
#include "ui/reactive.hpp"

namespace kestrune::state::transfers {

inline constexpr std::size_t history_limit = 200;

// The rows of a history file's text, as stored; an error anywhere (syntax,
// types, a missing key, a failed status without detail, text after the
// array) gives none.
[[nodiscard]] std::optional<std::vector<Transfer>> read_history(std::string_view text);

// The rows to start with: "transfers.json" read back, every running row made
// interrupted (no session survives a restart, `finished` untouched) and every
// offered row dropped. A missing file gives an empty list; an unreadable one
// too, and it is moved aside ("transfers.json.invalid") so the next save does
// not destroy it.
[[nodiscard]] std::vector<Transfer> load_history();

// The history file's exact text for these rows.
[[nodiscard]] std::string history_text(const std::vector<Transfer>& rows);

// The file as the log and the window name it when a save fails.
inline constexpr base::saves::SavedFile kHistoryFile{"transfers.json", "your file transfers"};

// Replaces "transfers.json" with the first 200 rows that are not offered and
// reports how that went; on failure the previous file stays whole, and the
// next change of a row writes them all again.
void save_history(const std::vector<Transfer>& rows);

// Sets the status of the row with that id (nothing happens without one) and
// saves the history. An ended status stamps `finished` and zeroes `speed`;
// Done also sets `bytes` to `size`.
void set_status(const Field<std::vector<Transfer>>& rows, std::string_view id, Status status);

// Wall-clock whole seconds since the Unix epoch; 0 before it.
[[nodiscard]] std::uint64_t now_secs();

// A modification time in whole seconds since the Unix epoch; none when it is
// unavailable or before the epoch.
[[nodiscard]] std::optional<std::uint64_t> modified_secs(std::optional<std::filesystem::file_time_type> time);

}  // namespace kestrune::state::transfers
