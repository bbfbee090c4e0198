/*
 * Assembles the shared rows from what the caller passes in and keeps no state: the current value
 * arrives as an argument, and changes leave through the caller's callback or handler property.
 */
#include "components/settings/sound_rows.hpp"

#include "components/common/slider.hpp"
#include "components/common/switch.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

ui::Element switch_row(std::string_view text, bool checked, const ui::Callback<bool>& onchange) {
  return label({cls("perm-row")},
               ui::component(common::Switch, common::SwitchProps{checked, false, onchange}),
               span(std::string(text)));
}

ui::Element kind_button(std::string_view text, bool chosen, Prop on_click) {
  return button({cls(chosen ? "kind-btn active" : "kind-btn"), std::move(on_click)}, std::string(text));
}

ui::Element slider_row(SliderSpec spec, int current, std::string value_text, Prop on_input,
                       std::string_view extra_class) {
  // An extra class is appended after a space: "sound-choice-volume" gives "volume-row
  // sound-choice-volume".
  std::string classes = "volume-row";
  if (!extra_class.empty()) classes += " " + std::string(extra_class);
  // `current` sets both the thumb and the filled part, so the two agree. The text is passed
  // separately because it need not be the number, as with "Unlimited" for the noise reduction
  // limit.
  return div(
      {cls(std::move(classes))},
      input({type("range"), attr("min", std::to_string(spec.min)), attr("max", std::to_string(spec.max)),
             attr("step", std::to_string(spec.step)), value(std::to_string(current)),
             style(common::slider::fill_style(static_cast<float>(current), static_cast<float>(spec.min),
                                              static_cast<float>(spec.max))),
             std::move(on_input)}),
      span({cls("volume-value")}, std::move(value_text)));
}

}  // namespace kestrune::components::settings
