#pragma once
// Reading and writing "dms.json", the local direct-message record.

#include "base/error.hpp"
#include "base/save_report.hpp"
#include "models/dm_local.hpp"

namespace kestrune::state {

// The file as the log and the window name it when a save fails.
inline constexpr base::saves::SavedFile kDmLocalFile{"dms.json",
                                                     "your direct-message keys and conversations"};

// Replaces "dms.json" whole, owner-only (0600), and reports how that went. A
// failure leaves the previous file as it was and is returned with the
// system's text: a caller that must not act on an unsaved change (a new
// keyring) can tell.
[[nodiscard]] Result<void> save_dm_local(const models::DmLocal& record);

// The record in "dms.json": empty when the file is missing or unreadable. A
// file that does not parse logs "dms.json unreadable, starting fresh: {}" and
// is moved aside ("dms.json.invalid", owner-only like the original) so the
// keys in it are never overwritten by the next save.
[[nodiscard]] models::DmLocal load_dm_local();

}  // namespace kestrune::state
