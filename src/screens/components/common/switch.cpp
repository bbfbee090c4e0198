/*
 * Passes the input event's text value on as a bool: "true" calls onchange with true, anything else
 * with false, and the parent's checked decides what is drawn.
 */
#include "components/common/switch.hpp"

#include "ui/html.hpp"

namespace kestrune::components::common {

using namespace ui::html;

ui::Element Switch(const SwitchProps& p) {
  return span({cls("switch")},
              input({type("checkbox"), role("switch"), checked(p.checked), disabled(p.disabled),
                     on_input([cb = p.onchange](ui::Event& e) { cb(e.value() == "true"); })}),
              span({cls("switch-track")}));
}

}  // namespace kestrune::components::common
