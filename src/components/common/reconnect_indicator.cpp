/*
 * Draws the reconnecting banner, an infinity icon beside a fixed text; it holds no state, so the
 * caller decides when it shows.
 */
#include "components/common/reconnect_indicator.hpp"

#include "components/common/icons.hpp"
#include "ui/html.hpp"

namespace kestrune::components::common {

using namespace ui::html;

ui::Element ReconnectIndicator() {
  return div({cls("reconnect-banner")}, line_icon("infinity", 22, "reconnect-infinity"),
             span("Reconnecting…"));
}

}  // namespace kestrune::components::common
