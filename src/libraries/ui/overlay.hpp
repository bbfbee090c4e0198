#pragma once
// The overlay layer: menus, modals and tooltips above the rest of the page.
//
//   ui::when(menu_open.get(), [&] {
//     return ui::overlay({.kind = ui::OverlayKind::menu, .on_dismiss = close, .x = at.x, .y = at.y},
//                        ul({cls("context-menu")}, items));
//   })
//
// The overlay covers the viewport (position: fixed, assets/styles/ui.css), so
// an ancestor's overflow does not clip it; keep transforms off its ancestors.
// A modal dims the page behind it. Modals and menus take the focus when they
// appear, keep Tab inside and give the focus back to where it was when they
// go; Escape or a press outside the panel calls `on_dismiss` (the program
// then stops rendering the overlay). A tooltip takes no focus and no clicks.

#include <cstdint>
#include <string>

#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::ui {

enum class OverlayKind : std::uint8_t { modal, menu, tooltip };

struct OverlayOptions {
  OverlayKind kind = OverlayKind::menu;
  Callback<> on_dismiss{};  // Escape, or a press outside the panel (modals and menus)
  double x = 0, y = 0;      // menus and tooltips: the panel's top-left corner in the viewport, CSS pixels
  std::string label{};      // the panel's accessible name
};

[[nodiscard]] Element overlay(OverlayOptions options, Element content);

}  // namespace kestrune::ui
