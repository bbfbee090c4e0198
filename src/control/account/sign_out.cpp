#include "account/sign_out.hpp"

#include <filesystem>
#include <system_error>

#include "account/log.hpp"
#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "crypto/secret_text.hpp"
#include "engine_control/server_sign_out.hpp"
#include "state/app_state.hpp"
#include "state/dm_file.hpp"

namespace kestrune::account {

namespace {

// The file and the temporary copy an interrupted save may have left beside it.
void delete_identity_files() {
  const std::filesystem::path path = base::config_dir() / "identity.json";
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) logger.error("couldn't delete identity.json: {}", ec.message());
  std::error_code ignored;
  std::filesystem::remove(base::files::temporary_sibling(path), ignored);
}

void reset_dm_state(const state::DmState& dm) {
  {
    // The keyring and its backup are secrets: wiped, not just dropped.
    auto local = dm.local.write();
    crypto::secret::wipe(local->keyring);
    crypto::secret::wipe(local->backup);
    *local = models::DmLocal{};
  }
  // A failure is dropped: the DM state in memory is empty regardless.
  (void)state::save_dm_local(dm.local.peek());
  dm.keyring.set(std::nullopt);
  dm.active.set(std::nullopt);
  dm.hub_open.set(false);
  dm.messages.set({});
  dm.history_loaded.set({});
  dm.unread.set({});
  dm.pending_reads.set({});
}

}  // namespace

void sign_out(const state::AppState& state) {
  // Releasing the values wipes the keys they hold.
  state->account.identity.set(std::nullopt);
  state->account.unconfirmed_recovery_code.set(std::nullopt);
  state->account.link_requests.set({});
  delete_identity_files();
  reset_dm_state(state->dm);

  // Every saved sign-in, password accounts too: the device is signed out of
  // everything, in server-list order.
  std::vector<std::string> signed_in;
  for (const models::ServerEntry& entry : state->server.servers.peek())
    if (entry.auth) signed_in.push_back(entry.address);
  for (const std::string& address : signed_in) engine_control::log_out(state, address);
  logger.info("identity: signed out of this device");
}

}  // namespace kestrune::account
