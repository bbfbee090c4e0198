#pragma once
// Brings one server's sealed copy of the vault and this device's copy
// together: download, merge into the identity, and upload against the
// version it was merged with; a conflicting upload starts over (three passes
// at most). Failures are short texts for the log; nothing is shown.

#include <string>

#include "base/error.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::account {

[[nodiscard]] rt::Task<Result<void>> sync_vault(state::AppState state, std::string address,
                                                std::string token);

// One sync whose failure is logged ("identity: vault sync with {} failed: {}").
[[nodiscard]] rt::Task<void> sync_logged(state::AppState state, std::string address, std::string token);

// One sync with a server whose connection just came up while it is asleep; logs a failure.
[[nodiscard]] rt::Task<void> sync_woken(std::string address, std::string token, state::AppState state);

// Never ends: the first push 5 s after start, profile seeding 10 s later, then a push every 900 s.
[[nodiscard]] rt::Task<void> start_background_sync(state::AppState state);

}  // namespace kestrune::account
