/*
 * Answers both backup calls with nullopt whatever they are given, and leaves the state untouched
 * when asked to adopt keys.
 */
#include "account/dm_keys.hpp"

#include "state.hpp"

namespace kestrune::account {

std::optional<std::string> dm_backup_for(const std::optional<Local>&, const dm_crypto::Keyring&) {
  return std::nullopt;
}

std::optional<dm_crypto::Keyring> open_dm_backup(const std::optional<Local>&, std::string_view) {
  return std::nullopt;
}

void adopt_vault_dm_keys(const state::AppState&) {}

}  // namespace kestrune::account
