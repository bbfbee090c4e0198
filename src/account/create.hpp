#pragma once
// Making a new identity on this device, and keeping its recovery code: the
// code is shown once and never stored; until the user confirms they kept it,
// the state holds it (unconfirmed_recovery_code) so closing a screen does not
// lose it. It can be written to a file the user picks.
//
//   auto code = account::create(state, name);          // the code, or the sentence to show
//   auto saved = co_await account::save_recovery_code(*code, dialog);  // true, false (cancelled) or a sentence
//   account::confirm_recovery_code(state);              // the user kept it: the copy in memory goes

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
[[nodiscard]] std::expected<std::string, std::string> create(const state::AppState& state, std::string_view name);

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
[[nodiscard]] rt::Task<std::expected<bool, std::string>> save_recovery_code(std::string code, SaveDialog dialog);

// Until the user confirms they kept it, the new code is also kept in this
// owner-only file of the configuration directory, so a restart before the
// confirmation does not lose it either.
inline constexpr std::string_view kUnconfirmedCodeFileName = "recovery_code_unconfirmed.txt";

// The new identity's code while it is not confirmed: the state's copy, else
// the kept file's when its code belongs to the identity on this device (the
// state then holds it again); none otherwise.
[[nodiscard]] std::optional<std::string> kept_recovery_code(const state::AppState& state);

// The user confirmed they kept the code: the state's copy is wiped and the kept file goes.
void confirm_recovery_code(const state::AppState& state);

// Removes the kept file (a sign-out takes the identity and its code away).
void forget_kept_recovery_code();

}  // namespace kestrune::account
