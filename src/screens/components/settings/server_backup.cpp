/*
 * Lets the user save a copy of the server's database and reports how it went. The button spawns a
 * coroutine that asks for a path, downloads to it and writes to two signals, which the section
 * reads to lock the button and show the outcome.
 */
#include "components/settings/server_backup.hpp"

#include <cfenv>
#include <cmath>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "components/settings/server_general.hpp"
#include "components/settings/server_settings.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

rt::Task<void> backup_task(api::Api api, std::shared_ptr<desktop::file_chooser::Dialogs> dialogs,
                           ui::Signal<bool> busy, ui::Signal<std::optional<Outcome>> result) {
  // Closing the dialog without a path ends the task before either signal changes, so an earlier
  // outcome stays on view.
  auto path = co_await dialogs->save_file(backup_file_name(std::time(nullptr)));
  if (!path) co_return;
  busy.set(true);
  // Clears the last outcome, which would otherwise stand beside the running download as if it were
  // its result.
  result.set(std::nullopt);
  auto written = co_await api.download_backup(*path);
  busy.set(false);
  if (!written) {
    const auto text = fmt::format("Backup failed: {}", written.error().message());
    settings_log().warn("backup: {}", text);
    result.set(Outcome{false, text});
    co_return;
  }
  result.set(Outcome{true, backup_saved_text(*written)});
}

}  // namespace

std::string backup_file_name(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // tm_year counts from 1900 and tm_mon from 0: January 2025 is held as 125 and 0.
  return fmt::format("kestrune-backup-{:04}-{:02}-{:02}.db", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday);
}

std::string backup_saved_text(std::uint64_t bytes) {
  // Tenths rounded half to even, as the default floating-point rounding does.
  const double tenths = std::nearbyint(static_cast<double>(bytes) / 1048576.0 * 10.0);
  // The value is already a whole number of tenths, so the format has no rounding left to do:
  // 262144 bytes are 2.5 tenths, rounded to 2 and shown as 0.2.
  return fmt::format("Backup saved ({:.1f} MB).", tenths / 10.0);
}

ui::Element BackupSection(const state::AppState& state) {
  const auto busy = ui::use_signal(false);
  const auto result = ui::use_signal(std::optional<Outcome>{});
  const auto dialogs = settings_dialogs();
  const bool running = busy.get();
  return div(
      {cls("ss-section")}, label({cls("ss-field-label")}, "Backups"),
      div({cls("ss-field-help")},
          "Downloads a copy of the server's database: accounts, channels, messages, roles and settings. "
          "Uploaded files (attachments, avatars, soundboard clips) live in the server's data folder and need "
          "copying separately. The server also saves its own copy every day (kept for a week) in its backups "
          "folder."),
      button({cls("ghost-btn"), disabled(running), on_click([state, dialogs, busy, result](ui::Event&) {
                if (busy.peek()) return;
                auto api = api_for(state);
                if (!api) return;
                ui::spawn(backup_task(std::move(*api), dialogs, busy, result));
              })},
             running ? "Preparing backup…" : "Download backup"),
      outcome_line(result.get()));
}

}  // namespace kestrune::components::settings
