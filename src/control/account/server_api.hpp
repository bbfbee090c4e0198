#pragma once
// The REST client of one server as the DM engine reaches it: the saved
// sign-in of that address, read without subscribing.

#include <optional>
#include <string_view>

#include "api/client.hpp"
#include "state/handle.hpp"

namespace kestrune::account {

// An Api with the token of the first saved server of that address; none when
// the server is not saved or is signed out.
[[nodiscard]] std::optional<api::Api> api_for(const state::AppState& state, std::string_view address);

}  // namespace kestrune::account
