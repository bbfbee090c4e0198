#pragma once
// The picker's "Audio Source" section: the shared application's sound, one
// application from those playing, the whole desktop except this program, or
// none.

#include "components/screenshare/picker_values.hpp"
#include "ui/element.hpp"

namespace kestrune::components::screenshare {

[[nodiscard]] ui::Element audio_section(const PickerView& view);

}  // namespace kestrune::components::screenshare
