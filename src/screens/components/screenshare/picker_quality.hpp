#pragma once
// The picker's right column, "Quality": the encoding mode, resolution, frame
// rate, bitrate and, where several GPUs can encode, which one does. The
// choices go straight into the preference-backed settings of the state.

#include <string>

#include "components/screenshare/picker_values.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::screenshare {

// The handlers of the column's two dropdowns (one identity for the picker's life).
struct QualityHandlers {
  ui::Callback<std::string> on_bitrate;
  ui::Callback<std::string> on_encoder_gpu;
};

[[nodiscard]] ui::Element quality_column(const PickerView& view, const QualityHandlers& handlers);

// A choice of the bitrate dropdown: "custom" switches to typing it, a number stores it.
void choose_bitrate(const state::AppState& state, const PickerValues& v, const std::string& value);
// Typing in the custom bitrate field.
void type_bitrate(const state::AppState& state, const PickerValues& v, const std::string& text);
// A choice of the encoder GPU dropdown: the empty value is "Automatic".
void choose_encoder_gpu(const state::AppState& state, const std::string& value);

}  // namespace kestrune::components::screenshare
