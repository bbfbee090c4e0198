#pragma once
// The saves that fail, in the window: for as long as the program's owner
// lives, the reports of base/save_report.hpp come through a queue to the UI
// thread and keep `desktop.failed_saves` (shown in the toast) up to date. A
// file whose save failed is written again by itself, from what the program
// holds now, after a delay that grows while it keeps failing; once a save of
// it lands, its line leaves the toast. Quit writes every file still failing.

#include <vector>

#include "app/servers_file.hpp"
#include "base/save_report.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "state/desktop_state.hpp"
#include "state/handle.hpp"

namespace kestrune::app {

// A file whose saves started failing joins the list (or has its sentence
// replaced); a file saved again leaves it.
void apply_save_change(std::vector<state::FailedSave>& failed, base::saves::Change change);

// The wait before the retry after `retries` retries that failed: 1 s,
// doubling, at most kLongestRetryDelay.
inline constexpr rt::Duration kFirstRetryDelay = std::chrono::seconds(1);
inline constexpr rt::Duration kLongestRetryDelay = std::chrono::seconds(30);
[[nodiscard]] rt::Duration retry_delay(int retries);

// On the UI thread: writes every file whose last save failed again, each from
// the record the program holds now (the parked record of a write-behind file,
// the state's record of the others); each outcome is reported as usual.
// `servers` is the program's writer of the server list.
void retry_failed_saves(const state::AppState& state, servers_file::Writer& servers);

// Installs the save reports' sink, applies what comes through it and retries
// the failing files; the sink is taken down when the task ends. `servers`
// outlives the task.
[[nodiscard]] rt::Task<void> show_failed_saves(state::AppState state, servers_file::Writer& servers);

}  // namespace kestrune::app
