/*
 * Draws fixed placeholders, a titled sidebar panel and a spinner; neither function reads the state
 * passed to it.
 */
#include "components/dm/dm_hub.hpp"

#include "ui/html.hpp"

namespace kestrune::components::dm {

using namespace ui::html;

ui::Element DmSidebar(const state::AppState&) { return div({cls("left-panel dm-sidebar")}, div({cls("panel-body")}, div({cls("panel-header")}, "Direct Messages"))); }

ui::Element DmMain(const state::AppState&) { return div({cls("welcome")}, div({cls("welcome-inner")}, div({cls("connecting-spinner")}))); }

}  // namespace kestrune::components::dm
