#pragma once
// The row shapes the Sound and Notifications tabs share: a switch with its
// text (a label, so a click on the text flips it), a two-way choice, and a
// range slider with its value text.

#include <string>
#include <string_view>

#include "ui/callback.hpp"
#include "ui/element.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

// label "perm-row": the switch and a span with `text`.
[[nodiscard]] ui::Element switch_row(std::string_view text, bool checked, const ui::Callback<bool>& onchange);

// One button of a "kind-selector": "kind-btn active" while chosen.
[[nodiscard]] ui::Element kind_button(std::string_view text, bool chosen, ui::html::Prop on_click);

struct SliderSpec {
  int min = 0;
  int max = 0;
  int step = 1;
};
// The range input of a "volume-row" showing `current` with the track filled up
// to it, then its "volume-value" text.
[[nodiscard]] ui::Element slider_row(SliderSpec spec, int current, std::string value_text,
                                     ui::html::Prop on_input, std::string_view extra_class = {});

}  // namespace kestrune::components::settings
