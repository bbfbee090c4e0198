#pragma once
// The screen shown instead of the hub while this device has no DM keys: with
// one passphrase it creates the first key, unlocks the keys from the servers'
// backups, or, once the passphrase is forgotten, starts over with a new key.

#include <cstddef>
#include <string_view>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::dm {

[[nodiscard]] ui::Element DmKeySetup(const state::AppState& state);

// Characters (Unicode scalar values) of a UTF-8 text.
[[nodiscard]] std::size_t char_count(std::string_view text);

}  // namespace kestrune::components::dm
