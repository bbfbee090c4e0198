#pragma once
// The invisible layer under every menu and popover: a click, a right click or
// Escape on it calls the overlay's close handler. It starts below the title
// bar, so the window stays movable and closable while an overlay is open.
//
// Docked native video windows sit above the page and would cover an overlay:
// while a component that calls use_video_suppression_if(state, true) is
// mounted they are hidden, and they come back when the last such component
// goes (nested overlays are counted).

#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"
#include "ui/html.hpp"

namespace kestrune::components::common {

struct OverlayBackdropProps {
  state::AppState state;
  ui::Callback<> onclose;
  bool suppress_video = false;
  // It takes the focus as it appears, so that Escape reaches it; an overlay
  // that comes by itself, not from the user's click, leaves the focus where
  // the user is typing.
  bool take_focus = true;
  bool operator==(const OverlayBackdropProps&) const = default;
};

[[nodiscard]] ui::Element OverlayBackdrop(const OverlayBackdropProps& props);

// On an overlay's own element: Escape pressed while the focus is inside the
// overlay (a clicked button, a slider) closes it too, as the backdrop only
// hears keys while it holds the focus. A child that handles Escape itself
// stops the key first.
[[nodiscard]] ui::html::Prop escape_closes(ui::Callback<> onclose);

// A hook: call it on every render, in the same place among the hooks. The flag
// given at the first render decides whether unmounting gives the windows back.
void use_video_suppression_if(const state::AppState& state, bool suppress);

}  // namespace kestrune::components::common
