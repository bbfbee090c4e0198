#pragma once
// Turning a password account this device is signed in to into one that also
// takes the identity's signed login: over the saved session, the identity's
// key signs the server's fresh challenge (with the server's id and the
// certificate this device sees) and the server is handed the public key and
// the vault's recovery key. Nothing changes here before the server agreed.
//
//   auto linked = co_await account::link(state, address);   // or the sentence to show

#include <expected>
#include <string>

#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::account {

[[nodiscard]] rt::Task<std::expected<void, std::string>> link(state::AppState state, std::string address);

}  // namespace kestrune::account
