#include "account/vault_sync.hpp"

#include <sodium.h>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "account/dm_keys.hpp"
#include "account/log.hpp"
#include "account/profile.hpp"
#include "account/server_list.hpp"
#include "account/vault_key.hpp"
#include "api/client.hpp"
#include "base/hex.hpp"
#include "crypto/secret_text.hpp"
#include "identity/sealed_vault.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"

namespace kestrune::account {

namespace {

constexpr int kMaxPasses = 3;

// A copy of the vault key's text, wiped when it goes.
struct KeyText {
  std::string text;
  KeyText() = default;
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;
  ~KeyText() { crypto::secret::wipe(text); }
};

enum class PassEnd { done, conflict };

// The identity this sync works for is still the device's: a sign-out (or a
// sign-out and a new identity) while a request was out ends it.
bool same_identity(const std::optional<identity::Local>& identity, const std::string& vault_key) {
  return identity && identity->vault_key == vault_key;
}

// Merges the server's copy into the live vault under one write access; true
// when the vault changed (and was saved).
bool merge_into_identity(const state::AppState& state, const std::string& vault_key,
                         const identity::VaultData& server_copy) {
  auto held = state->account.identity.write();
  if (!same_identity(*held, vault_key)) return false;
  const identity::VaultData kept = (*held)->data;
  (*held)->data.merge(server_copy);
  if ((*held)->data == kept) return false;
  save(**held);
  return true;
}

// One download, merge and upload. `synced_key` is the vault key of the
// identity the first pass worked for: a later pass that finds another
// identity ends as one that finds none does, because the token belongs to
// the earlier identity's account.
rt::Task<Result<PassEnd>> run_pass(state::AppState state, api::Api api, KeyText& synced_key) {
  KeyText key_text;
  identity::VaultData local;
  {
    const auto& held = state->account.identity.peek();
    if (!held) co_return PassEnd::done;
    if (!synced_key.text.empty() && synced_key.text != held->vault_key) co_return PassEnd::done;
    key_text.text = held->vault_key;
    local = held->data;
  }
  synced_key.text = key_text.text;
  const std::string& vault_key = key_text.text;
  auto bytes = base::hex::decode32(vault_key);
  if (!bytes) co_return fail("bad vault key");
  const VaultKey key(*bytes);
  sodium_memzero(bytes->data(), bytes->size());

  auto download = api.get_vault();
  KESTRUNE_CO_TRY(auto fetched, co_await std::move(download));

  std::optional<identity::VaultData> server_copy;
  std::int64_t base_version = 0;
  if (fetched) {
    server_copy = identity::open_vault(fetched->blob, *key.get());
    if (!server_copy) co_return fail("the copy there doesn't open with this ID's key");
    base_version = fetched->version;
    identity::VaultData merged = local;
    merged.merge(*server_copy);
    if (merged != local && merge_into_identity(state, vault_key, *server_copy)) {
      // Both read and write the state themselves, so only after the write access.
      apply_servers(state, std::nullopt);
      adopt_vault_dm_keys(state);
    }
  }

  identity::VaultData current;
  {
    const auto& held = state->account.identity.peek();
    if (!same_identity(held, vault_key)) co_return fail("no identity");
    current = held->data;
  }
  if (server_copy && *server_copy == current) co_return PassEnd::done;

  auto sealed = identity::seal_vault(current, *key.get());
  if (!sealed) co_return fail("couldn't seal the vault");

  auto upload = api.put_vault(base_version, std::move(*sealed));
  KESTRUNE_CO_TRY(auto stored, co_await std::move(upload));
  if (std::holds_alternative<api::VaultConflict>(stored)) co_return PassEnd::conflict;
  co_return PassEnd::done;
}

}  // namespace

rt::Task<Result<void>> sync_vault(state::AppState state, std::string address, std::string token) {
  const api::Api api{std::move(address), std::move(token)};
  KeyText synced_key;
  for (int pass = 0;; ++pass) {
    if (pass == kMaxPasses) co_return fail("the vault kept changing underneath; will retry later");
    auto run = run_pass(state, api, synced_key);
    KESTRUNE_CO_TRY(auto ended, co_await std::move(run));
    if (ended == PassEnd::done) co_return Result<void>{};
  }
}

rt::Task<void> sync_logged(state::AppState state, std::string address, std::string token) {
  auto sync = sync_vault(state, address, std::move(token));
  auto synced = co_await std::move(sync);
  if (!synced) logger.warn("identity: vault sync with {} failed: {}", address, synced.error().message());
}

rt::Task<void> sync_woken(std::string address, std::string token, state::AppState state) {
  return sync_logged(std::move(state), std::move(address), std::move(token));
}

rt::Task<void> start_background_sync(state::AppState state) {
  using namespace std::chrono_literals;
  co_await rt::sleep(5s);
  if (state->account.identity.peek()) {
    push_all(state);
    co_await rt::sleep(10s);
    seed_profile(state);
  }
  for (;;) {
    co_await rt::sleep(900s);
    if (state->account.identity.peek()) push_all(state);
  }
}

}  // namespace kestrune::account
