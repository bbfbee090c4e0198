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
  Field<std::optional<ProfilePopover>> profile_popover{{}};
  Field<bool> picker_stickers{false};                         // the emoji picker shows its sticker mode
  Field<std::optional<std::string>> picker_sticker_pack{{}};  // the sticker pack the sticker pane shows
  Field<std::optional<AnchoredPopover>> volume_popover{{}};
  Field<std::optional<AnchoredPopover>> anchor_popover{{}};
  Field<bool> status_popover_open{false};
  Field<std::optional<StreamHover>> stream_hover{{}};
  Field<std::optional<Rect>> soundboard_panel_rect{{}};

  // The hover card of a voice row, and its end; ending one that is not
  // there notifies nobody.
  void show_stream_hover(StreamHover hover) const;
  void hide_stream_hover() const;
  // The card shows, when the pointer still rests on this member's row.
  void reveal_stream_hover(const std::string& user_id) const;
  // The popovers opened at the pointer, and the status popover's close.
  void open_profile(ProfilePopover popover) const { profile_popover.set(std::move(popover)); }
  void open_volume(AnchoredPopover popover) const { volume_popover.set(std::move(popover)); }
  void close_profile() const { profile_popover.set(std::nullopt); }
  void close_volume() const { volume_popover.set(std::nullopt); }
  void toggle_status_popover() const { status_popover_open.set(!status_popover_open.peek()); }
  void close_status_popover() const { status_popover_open.set(false); }
  // Where the soundboard panel stands on the page, for what floats beside it; none once it closes.
  void place_soundboard(std::optional<Rect> rect) const { soundboard_panel_rect.set(rect); }
  // The emoji picker's sticker mode, and the pack its sticker pane shows.
  void show_sticker_mode(bool stickers) const { picker_stickers.set(stickers); }
  void show_sticker_pack(std::string pack_id) const { picker_sticker_pack.set(std::move(pack_id)); }
};

}  // namespace kestrune::state
