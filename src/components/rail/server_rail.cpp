/*
 * Fills the rail's place with an empty div and ignores the state.
 */
#include "components/rail/server_rail.hpp"

#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

ui::Element ServerRail(const state::AppState&) { return div({cls("server-rail")}); }

}  // namespace kestrune::components::rail
