#pragma once
// The user's identity and its links: the identity read at start, the
// recovery code still to confirm, vault versions, device-link requests, and
// the join or sign-in link waiting for an answer.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "identity/device_link.hpp"
#include "identity/link_request.hpp"
#include "identity/local.hpp"
#include "identity/recovery.hpp"
#include "models/invite_link.hpp"
#include "state/values.hpp"

namespace kestrune::state {

struct AccountState {
  Signal<std::optional<identity::Local>> identity{{}};  // set from identity.json by AppState::new_
  // A new identity's recovery code until the user confirms they kept it.
  Signal<std::optional<identity::UnconfirmedCode>> unconfirmed_recovery_code{{}};
  Signal<std::map<std::string, std::int64_t>> vault_versions{{}};
  Signal<std::vector<identity::LinkRequest>> link_requests{{}};
  Signal<std::optional<models::invite_link::JoinLink>> pending_join_link{{}};
  Signal<std::optional<identity::device_link::QrLink>> pending_signin_link{{}};
  Signal<bool> signin_start_open{false};  // the server rail shows the sign-in start dialog
};

}  // namespace kestrune::state
