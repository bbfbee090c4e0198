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
  Field<std::optional<identity::Local>> identity{{}};  // set from identity.json by AppState::create
  // A new identity's recovery code until the user confirms they kept it.
  Field<std::optional<identity::UnconfirmedCode>> unconfirmed_recovery_code{{}};
  Field<std::map<std::string, std::int64_t>> vault_versions{{}};
  Field<std::vector<identity::LinkRequest>> link_requests{{}};
  Field<std::optional<models::invite_link::JoinLink>> pending_join_link{{}};
  Field<std::optional<identity::device_link::QrLink>> pending_signin_link{{}};
  Field<bool> signin_start_open{false};  // the server rail shows the sign-in start dialog

  // The join link waiting for an answer, taken: each is answered once.
  [[nodiscard]] std::optional<models::invite_link::JoinLink> take_join_link() const;
  // A join link (from a chat message) waiting for the rail to answer it.
  void offer_join_link(models::invite_link::JoinLink link) const { pending_join_link.set(std::move(link)); }
  // A sign-in link waiting for its dialog; `signin_link_used` once it signed in.
  void offer_signin_link(identity::device_link::QrLink link) const {
    pending_signin_link.set(std::move(link));
  }
  void signin_link_used() const { pending_signin_link.set(std::nullopt); }
  // The server rail's sign-in start dialog.
  void show_signin_start(bool open) const { signin_start_open.set(open); }
  // The device-link request goes (closed, or cancelled before an answer).
  void remove_link_request(const std::string& link_id) const;
  // The request was answered: a cancel from the server no longer removes it.
  void mark_link_answered(const std::string& link_id) const;
};

}  // namespace kestrune::state
