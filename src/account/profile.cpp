/*
 * Gives an empty ProfilePush for any profile, and otherwise does nothing: the two tasks finish
 * without awaiting, and profile_edited does not call the edit it is handed.
 */
#include "account/profile.hpp"

#include "state.hpp"

namespace kestrune::account {

ProfilePush ProfilePush::all(const identity::Profile&) { return {}; }

rt::Task<void> push_profile_to(std::string, std::string, ProfilePush) { co_return; }

void push_all(const state::AppState&) {}

void seed_profile(const state::AppState&) {}

void profile_edited(const state::AppState&, const std::string&, const std::function<void(identity::Profile&)>&) {}

rt::Task<void> avatar_uploaded(state::AppState, std::string, std::string) { co_return; }

}  // namespace kestrune::account
