#pragma once
// The notice over the chat while the open server reconnects.

#include "ui/element.hpp"

namespace kestrune::components::common {

[[nodiscard]] ui::Element ReconnectIndicator();

}  // namespace kestrune::components::common
