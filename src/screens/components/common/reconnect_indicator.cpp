#include "components/common/reconnect_indicator.hpp"

#include "components/common/icons.hpp"
#include "ui/html.hpp"

namespace kestrune::components::common {

using namespace ui::html;

ui::Element ReconnectIndicator() {
  // A live region: a screen reader says that the connection is being restored.
  return div({cls("reconnect-banner"), role("status")}, line_icon("infinity", 22, "reconnect-infinity"),
             span("Reconnecting…"));
}

}  // namespace kestrune::components::common
