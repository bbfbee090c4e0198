/*
 * Renders no element, whatever the state holds.
 */
#include "components/rail/user_card.hpp"

#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

ui::Element UserCard(const state::AppState&) { return ui::none(); }

}  // namespace kestrune::components::rail
