/*
 * Renders no element and leaves the state unread.
 */
#include "components/rail/user_popover.hpp"

#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

ui::Element UserProfilePopover(const state::AppState&) { return ui::none(); }

}  // namespace kestrune::components::rail
