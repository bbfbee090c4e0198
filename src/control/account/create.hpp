#pragma once
// Making a new identity on this device, and keeping its recovery code: the
// code is shown once and never stored on this device; until the user confirms
// they kept it, the state holds it in memory (unconfirmed_recovery_code) so
// closing a screen does not lose it. A quit or crash before the confirmation
// does. It can be written to a file the user picks.
//
//   auto code = account::create(state, name);          // the code, or the sentence to show
//   auto saved = co_await account::save_recovery_code(*code, dialog);  // true, false (cancelled) or a
//   sentence account::confirm_recovery_code(state);              // the user kept it: the copy in memory goes

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::account {

// Key, recovery code, DM keyring and first vault, saved to "identity.json";
// then profile seeding and the server list mirrored into the vault.
[[nodiscard]] std::expected<std::string, std::string> create(const state::AppState& state,
                                                             std::string_view name);

// The native save dialog: the chosen path, or none when the user cancelled.
using SaveDialog = std::function<rt::Task<std::optional<std::filesystem::path>>(std::string suggested_name)>;

inline constexpr std::string_view kRecoveryCodeFileName = "kestrune-recovery-code.txt";

// The file's text: a title, the code, and what it is for.
[[nodiscard]] std::string recovery_code_file_text(std::string_view code);

// Writes the file owner-only, replaced whole: a failed write leaves no part
// of a file behind, so a file that exists is a whole one.
[[nodiscard]] Result<void> write_recovery_code(const std::filesystem::path& path, std::string_view code);

// Asks for a path and writes the file: true when saved, false when the
// dialog was cancelled (nothing written), or "Couldn't save it: {}".
[[nodiscard]] rt::Task<std::expected<bool, std::string>> save_recovery_code(std::string code,
                                                                            SaveDialog dialog);

// The user confirmed they kept the code: the state's copy is wiped.
void confirm_recovery_code(const state::AppState& state);

// Older versions kept the unconfirmed code in the clear in this file of the
// configuration directory; it is deleted at start.
inline constexpr std::string_view kOldUnconfirmedCodeFileName = "recovery_code_unconfirmed.txt";
void remove_old_unconfirmed_code_file();

}  // namespace kestrune::account
