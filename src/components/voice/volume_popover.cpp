#include "components/voice/volume_popover.hpp"

#include "ui/html.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

ui::Element StreamHoverCard(const state::AppState&) { return ui::none(); }

ui::Element VolumePopover(const state::AppState&) { return ui::none(); }

}  // namespace kestrune::components::voice
