/*
 * Returns an empty pending container in place of the tab's settings, ignoring the state.
 */
#include "components/settings/general_tab.hpp"

#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

ui::Element GeneralTab(const state::AppState&) { return div({cls("us-tab-pending")}); }

}  // namespace kestrune::components::settings
