#include "components/common/keep_on_screen.hpp"

namespace kestrune::components::common {

// The head script keeps every popup on screen; this marks one it would not
// find by its class.
ui::html::Prop keep_on_screen() { return ui::html::attr("data-keep-on-screen", ""); }

}  // namespace kestrune::components::common
