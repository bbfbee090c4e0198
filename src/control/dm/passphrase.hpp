#pragma once
// The DM passphrase: the first keyring of a user, restoring the keyring from
// the passphrase backups that the servers hold, and starting over with a new
// current key. The key set-up screen awaits one at a time and shows an error
// text unchanged; the slow key derivation runs on a thread of its own per job.
//
//   KESTRUNE_CO_TRY_VOID(co_await dm::unlock(state, passphrase));   // "That passphrase doesn't match"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "dm_crypto/keyring.hpp"
#include "rt/channel.hpp"
#include "rt/owned_thread.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::dm {

// Runs `job` on a new thread and gives its result. The job works on copies and
// touches no reactive value. A thread that cannot start, or ends without a
// result, throws (a broken invariant, which ends the awaiting operation).
template <class F>
rt::Task<std::invoke_result_t<F&>> blocking(F job) {
  using R = std::invoke_result_t<F&>;
  auto [tx, rx] = rt::oneshot<R>();
  // A derivation cannot be cut short: quit waits for it.
  if (!rt::spawn_owned("dm-passphrase",
                       [job = std::move(job), tx = std::move(tx)]() mutable { (void)tx.send(job()); }))
    throw std::runtime_error("failed to spawn thread");
  auto value = co_await rx.recv();
  if (!value) throw std::runtime_error("the DM worker ended without an answer");
  co_return std::move(*value);
}

// The seal job: the passphrase backup of the keyring, or none.
[[nodiscard]] rt::Task<std::optional<std::string>> seal_backup(dm_crypto::Keyring keyring,
                                                               std::string passphrase);
// The open job: one entry per backup text, in order; no early stop.
[[nodiscard]] rt::Task<std::vector<std::optional<dm_crypto::Keyring>>> open_backups(
    std::vector<std::string> backups, std::string passphrase);

// A new keyring of one key, stored with its backup, then every known server reconciled.
[[nodiscard]] rt::Task<Result<void>> create_identity(state::AppState state, std::string passphrase);
// Opens the servers' backups, merges what opened behind this device's keys,
// stores it and publishes it where the server's key is explained; other
// servers land in `conflicts`.
[[nodiscard]] rt::Task<Result<void>> unlock(state::AppState state, std::string passphrase);
// A new current key before the old ones, published to every known server.
[[nodiscard]] rt::Task<Result<void>> reset_identity(state::AppState state, std::string passphrase);

}  // namespace kestrune::dm
