#pragma once
// The on/off toggle of settings that apply the moment they are flipped: a real
// checkbox under a drawn track, so Space, focus and screen readers work. It
// keeps no state: the parent stores the new value and passes it back.

#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::common {

struct SwitchProps {
  bool checked = false;
  bool disabled = false;
  ui::Callback<bool> onchange;
  bool operator==(const SwitchProps&) const = default;
};

[[nodiscard]] ui::Element Switch(const SwitchProps& props);

}  // namespace kestrune::components::common
