#pragma once
// Signing out of the identity on this device: the identity, its file, its DM
// keys and the sign-ins made with it go; the server list, the certificate
// pins and the other servers' sign-ins stay. Nothing is sent to any server;
// the identity lives on in the vault copies of its servers.

#include "state/handle.hpp"

namespace kestrune::account {

// Synchronous, on the UI thread (the confirmed click).
void sign_out(const state::AppState& state);

}  // namespace kestrune::account
