#pragma once
// One sticker pack in the Stickers tab: its name with an inline rename, its
// sticker count, moves up and down the server's list, adding stickers,
// export as a zip archive, delete after a confirmation, and a grid of its
// sticker tiles. Changes go to the server and come back with its
// "stickers_updated" push; notes go to the tab's status line.
//
//   ui::component(settings::StickerPackCard, settings::StickerPackCardProps{...})

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "components/settings/sticker_files.hpp"
#include "models/emoji.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

struct StickerPackCardProps {
  state::AppState state;
  models::StickerPack pack;
  std::size_t index = 0;                                   // the pack's place in the server's list
  std::size_t pack_count = 0;                              // packs in that list
  std::vector<std::pair<std::string, std::string>> packs;  // (id, name) of every pack
  bool at_limit = false;                                   // the server holds 200 stickers or more
  ui::Signal<StatusNote> status;
  bool operator==(const StickerPackCardProps&) const = default;
};

[[nodiscard]] ui::Element StickerPackCard(const StickerPackCardProps& props);

}  // namespace kestrune::components::settings
