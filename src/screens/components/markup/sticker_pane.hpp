#pragma once
// The emoji picker's sticker mode: search, pack tabs and the sticker grid.

#include "models/emoji.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::markup {

struct StickerPaneProps {
  state::AppState state;
  ui::Callback<models::Sticker> onpick;
  bool operator==(const StickerPaneProps&) const = default;
};

[[nodiscard]] ui::Element StickerPane(const StickerPaneProps& props);

// The media URL of a sticker's image on the open server.
[[nodiscard]] std::string sticker_url(const std::string& address, const models::Sticker& sticker);

}  // namespace kestrune::components::markup
