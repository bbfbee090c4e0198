#include "components/transfers/transfers.hpp"

#include "ui/html.hpp"

namespace kestrune::components::transfers {

using namespace ui::html;

ui::Element TransferPopover(const state::AppState&) { return ui::none(); }

ui::Element TransfersPanel(const state::AppState&) { return ui::none(); }

ui::Element SendDialog(const state::AppState&) { return ui::none(); }

}  // namespace kestrune::components::transfers
