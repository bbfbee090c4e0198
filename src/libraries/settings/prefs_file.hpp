#pragma once
// Loading "prefs.json" and saving it debounced: every change parks the newest
// record and wakes the "prefs-writer" thread, which writes once no change has
// come for 400 ms. The quit path and the updater's restart flush at once. A
// save that fails is reported (base/save_report.hpp) and its record kept, to
// be written with the next change or flush.

#include <chrono>
#include <memory>

#include "base/error.hpp"
#include "base/save_report.hpp"
#include "models/prefs.hpp"
#include "settings/write_behind.hpp"

namespace kestrune::settings {

// The file's record, or the default one when there is no usable file. A file
// that exists but cannot be used stays untouched here; the next write moves it
// aside ("prefs.json.invalid") before replacing it. Never fails.
[[nodiscard]] models::Prefs load_prefs();

// The file as the log and the window name it when a save fails.
inline constexpr base::saves::SavedFile kPrefsFile{"prefs.json", "your settings"};

// Parks `prefs` (replacing any record still parked) and wakes the writer
// thread, if one runs. Never blocks on the file.
void save_prefs(models::Prefs prefs);

// The writer thread of the file, from now until the result ends (the
// program's owner holds it); its end writes what is still parked. While
// none runs, a save reaches the disk only through flush_prefs().
[[nodiscard]] std::unique_ptr<write_behind::Background> save_prefs_in_background();

// Writes the parked record now, if there is one, after any write already
// under way; returns once it is on disk. False when the write failed: the
// record then stays parked (unless a newer one came meanwhile) for the next
// change or flush to write.
bool flush_prefs();

// Replaces "prefs.json" atomically through "prefs.json.tmp" and reports how
// that went; on failure the previous file stays whole.
[[nodiscard]] Result<void> write_prefs(const models::Prefs& prefs);

// The parked record of the writer (write_behind.hpp).
using PendingPrefs = write_behind::Parked<models::Prefs>;
extern PendingPrefs& PENDING_PREFS;

inline constexpr std::chrono::milliseconds kPrefsQuietPeriod{400};

}  // namespace kestrune::settings
