/*
 * Ends each sync task without awaiting anything: sync_vault with the failure "not built", the
 * other two with no result.
 */
#include "account/vault_sync.hpp"

#include "state.hpp"

namespace kestrune::account {

rt::Task<Result<void>> sync_vault(state::AppState, std::string, std::string) { co_return fail("not built"); }

rt::Task<void> sync_woken(std::string, std::string, state::AppState) { co_return; }

rt::Task<void> start_background_sync(state::AppState) { co_return; }

}  // namespace kestrune::account
