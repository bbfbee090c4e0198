/*
 * Returns an empty pending container; no shortcuts are read or registered here.
 */
#include "components/settings/keybinds_tab.hpp"

#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

ui::Element KeybindsTab(const state::AppState&) { return div({cls("us-tab-pending")}); }

}  // namespace kestrune::components::settings
