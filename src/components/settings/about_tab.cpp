/*
 * Returns an empty pending container for the tab, without reading the state.
 */
#include "components/settings/about_tab.hpp"

#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

ui::Element AboutTab(const state::AppState&) { return div({cls("us-tab-pending")}); }

}  // namespace kestrune::components::settings
