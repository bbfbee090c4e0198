#pragma once
// The picker's dropdown: a button with the current choice whose list floats
// over the whole window, fixed to the viewport where the button was measured
// (below it when there is room, above otherwise), so the picker's scrolling
// body never clips it. A click or wheel outside the list closes it.

#include <optional>
#include <string>
#include <vector>

#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::screenshare {

struct SelectOption {
  std::string value;  // what the owner receives, and what `selected` is compared with
  std::string label;
  bool operator==(const SelectOption&) const = default;
};

struct FloatingSelectProps {
  std::string value_label;  // on the closed button
  std::vector<SelectOption> options;
  std::string selected;  // the value of the current option
  ui::Callback<std::string> on_select;
  bool operator==(const FloatingSelectProps&) const = default;
};

[[nodiscard]] ui::Element FloatingSelect(const FloatingSelectProps& props);

// Where the open list goes, as its inline style: the button's client
// rectangle (CSS pixels), the viewport height and the number of options.
[[nodiscard]] std::string floating_list_style(double x, double y, double width, double height,
                                              double viewport_height, std::size_t options);

}  // namespace kestrune::components::screenshare
