#pragma once
// The frame the transfer modals share: a focusable dimmed backdrop that
// closes on a click or Escape, the box (clicks inside stay inside) with its
// header and close button, then the given children.

#include <functional>
#include <string>
#include <vector>

#include "ui/element.hpp"

namespace kestrune::components::transfers {

// A hook of the modal's component: Escape closes it also when the focus has
// left the modal because the focused control went away (Clear, the last
// "Remove from list"), where the backdrop no longer hears the key.
void use_escape_anywhere(const std::function<void()>& close);

[[nodiscard]] ui::Element modal_frame(const std::string& box_classes, const std::string& heading,
                                      const std::function<void()>& close, std::vector<ui::Element> children);

}  // namespace kestrune::components::transfers
