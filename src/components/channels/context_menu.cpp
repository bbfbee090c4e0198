/*
 * Gives an empty element for the context menu, whatever the view.
 */
#include "components/channels/panel_parts.hpp"
#include "ui/html.hpp"

namespace kestrune::components::channels {

ui::Element context_menu(const PanelView&) { return ui::none(); }

}  // namespace kestrune::components::channels
