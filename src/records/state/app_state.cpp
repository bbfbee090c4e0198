#include "state/app_state.hpp"
#include "state/internal.hpp"

namespace kestrune::state {

AppState::AppState(std::shared_ptr<AppStateRecord> record) : record_(std::move(record)) {}

AppState AppStateRecord::self() const {
  // Every record is owned by the shared pointer create() made, so this never throws.
  return AppState(std::const_pointer_cast<AppStateRecord>(shared_from_this()));
}

AppState AppState::create(bool has_dock_parent) {
  // The three files, in this order; each problem ends in an empty value. The
  // domain records need no input, so reading the files first changes nothing else.
  auto dm_state = state::DmState::create();
  auto transfer_state = transfers::TransferState::create();
  auto identity = identity::load();
  // The constructor is private, hence no make_shared. The domain records'
  // signals belong to the current (root) scope.
  AppState state(
      std::shared_ptr<AppStateRecord>(new AppStateRecord(std::move(dm_state), std::move(transfer_state))));
  state->account.identity.set(std::move(identity));
  state->has_dock_parent = has_dock_parent;
  return state;
}

}  // namespace kestrune::state
