#pragma once
// The saves that fail, in the window: for as long as the root component
// lives, the reports of base/save_report.hpp come through a queue to the UI
// thread and keep `desktop.failed_saves` (shown in the toast) up to date.

#include "base/save_report.hpp"
#include "rt/task.hpp"
#include "state/desktop_state.hpp"
#include "state/handle.hpp"

namespace kestrune::app {

// A file whose saves started failing joins the list (or has its sentence
// replaced); a file saved again leaves it.
void apply_save_change(std::vector<state::FailedSave>& failed, base::saves::Change change);

// Installs the save reports' sink and applies what comes through it; the sink
// is taken down when the task ends.
[[nodiscard]] rt::Task<void> show_failed_saves(state::AppState state);

}  // namespace kestrune::app
