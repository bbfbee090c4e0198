#pragma once
// The About tab: the client's version and build, the open server's version,
// and the "Updates" group that asks the updater for a check and shows what it
// last reported. Both read state only; the updater writes it.

#include <string>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

// The client's version followed by its build tag in parentheses.
[[nodiscard]] std::string client_version_text();

[[nodiscard]] ui::Element AboutTab(const state::AppState& state);

[[nodiscard]] ui::Element UpdatesGroup(const state::AppState& state);

}  // namespace kestrune::components::settings
