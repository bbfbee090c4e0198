#include "account/create.hpp"

#include <system_error>

#include <fmt/format.h>

#include "account/dm_key_store.hpp"
#include "account/log.hpp"
#include "account/profile.hpp"
#include "account/server_list.hpp"
#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/hex.hpp"
#include "base/unicode_text.hpp"
#include "crypto/secret_text.hpp"
#include "dm_crypto/key_backup.hpp"
#include "identity/recovery.hpp"
#include "state/app_state.hpp"

namespace kestrune::account {

namespace {

constexpr std::size_t kMaxNameChars = 32;

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::expected<std::string, std::string> create(const state::AppState& state, std::string_view name) {
  if (state->account.identity.peek())
    return std::unexpected(std::string("This device already has a Kestrune ID."));
  const std::string_view trimmed = base::unicode::trim(name);
  if (trimmed.empty() || !base::unicode::is_utf8(trimmed) || code_points(trimmed) > kMaxNameChars)
    return std::unexpected(std::string("Names must be 1 to 32 characters."));

  std::string code = identity::new_recovery_code();
  auto keys = identity::recovery_from_code(code);
  if (!keys) {
    crypto::secret::wipe(code);
    return std::unexpected(std::string("Couldn't make a recovery code."));
  }

  std::optional<dm_crypto::Keyring> existing = state->dm.keyring.peek();
  const identity::Key account_key = identity::Key::generate();
  const std::int64_t now = identity::now_ms();

  identity::VaultData vault;
  vault.account_key = account_key.seed_hex();
  vault.recovery_key = keys->signing.public_key_hex();
  if (existing) {
    vault.dm_keyring = existing->to_json();
    vault.dm_updated = now;
  }
  vault.profile.username = std::string(trimmed);
  vault.profile.updated = now;

  identity::Local local(base::hex::encode(keys->vault_key), std::move(vault));
  identity::save(local);
  state->account.identity.set(std::move(local));
  // Kept in memory until the user confirms it: the screen that shows it may go first.
  state->account.unconfirmed_recovery_code.set(identity::UnconfirmedCode(code));

  seed_profile(state);
  if (!existing) {
    dm_crypto::Keyring keyring = dm_crypto::Keyring::generate();
    if (auto backup = dm_crypto::wrap_with_key(keyring, keys->vault_key)) {
      if (auto adopted = adopt_keyring(state, std::move(keyring), std::move(*backup)); !adopted)
        logger.warn("identity: the new DM keys were not kept: {}", adopted.error().message());
    }
  }
  note_server_list(state);
  return code;
}

std::string recovery_code_file_text(std::string_view code) {
  return fmt::format(
      "Kestrune ID recovery code\n"
      "\n"
      "{}\n"
      "\n"
      "This gets your Kestrune ID back on a new device: add any of your servers,\n"
      "choose \"I have a recovery code\" and enter it. Anyone who has it can sign in\n"
      "as you, so keep this file somewhere safe and don't share it.\n",
      code);
}

Result<void> write_recovery_code(const std::filesystem::path& path, std::string_view code) {
  std::string text = recovery_code_file_text(code);
  auto written = base::files::write_private(path, text);
  crypto::secret::wipe(text);
  return written;
}

rt::Task<std::expected<bool, std::string>> save_recovery_code(std::string code, SaveDialog dialog) {
  auto path = co_await dialog(std::string(kRecoveryCodeFileName));
  if (!path) {
    crypto::secret::wipe(code);
    co_return false;
  }
  auto written = write_recovery_code(*path, code);
  crypto::secret::wipe(code);
  if (!written) co_return std::unexpected(fmt::format("Couldn't save it: {}", written.error().message()));
  co_return true;
}

void confirm_recovery_code(const state::AppState& state) {
  if (state->account.unconfirmed_recovery_code.peek())
    state->account.unconfirmed_recovery_code.set(std::nullopt);
}

void remove_old_unconfirmed_code_file() {
  std::error_code ec;
  if (std::filesystem::remove(base::config_dir() / kOldUnconfirmedCodeFileName, ec))
    logger.info("identity: deleted the recovery code an older version left on disk");
  if (ec) logger.warn("identity: couldn't delete {}: {}", kOldUnconfirmedCodeFileName, ec.message());
}

}  // namespace kestrune::account
