#pragma once
// Signing out of this device: the identity and its file, the DM keys and
// "dms.json"'s record, the pending sign-in requests and every server's saved
// sign-in go; the server list, the certificate pins and the preferences stay.
// The same routine runs whether or not there is an identity. Nothing is sent
// to any server; an identity lives on in the vault copies of its servers.

#include "state/handle.hpp"

namespace kestrune::account {

// Synchronous, on the UI thread (the confirmed click, after the
// confirmation has closed).
void sign_out(const state::AppState& state);

}  // namespace kestrune::account
