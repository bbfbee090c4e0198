#pragma once
// What floats over the screens: the popovers with their anchors, the stream
// hover card, the soundboard panel's place and the emoji picker's sticker pane.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <optional>
#include <string>

#include "state/values.hpp"

namespace kestrune::state {

struct OverlayState {
  Signal<std::optional<ProfilePopover>> profile_popover{{}};
  Signal<bool> picker_stickers{false};                         // the emoji picker shows its sticker mode
  Signal<std::optional<std::string>> picker_sticker_pack{{}};  // the sticker pack the sticker pane shows
  Signal<std::optional<AnchoredPopover>> volume_popover{{}};
  Signal<std::optional<AnchoredPopover>> anchor_popover{{}};
  Signal<bool> status_popover_open{false};
  Signal<std::optional<StreamHover>> stream_hover{{}};
  Signal<std::optional<Rect>> soundboard_panel_rect{{}};
};

}  // namespace kestrune::state
