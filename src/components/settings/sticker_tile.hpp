#pragma once
// One sticker of a pack card: its image, an in-place rename, moves within
// the pack or to another pack, and a delete after a confirmation. Each
// action is one request; the sticker list changes only with the server's
// "stickers_updated" push, and failures go to the tab's status line.
//
//   ui::component(settings::StickerTile, settings::StickerTileProps{...})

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

struct StickerTileProps {
  state::AppState state;
  models::Sticker sticker;
  std::string src;                                               // the image's media URL
  std::size_t index = 0;                                         // the sticker's place in its pack
  std::size_t count = 0;                                         // stickers in the pack
  std::vector<std::pair<std::string, std::string>> other_packs;  // (id, name) of every other pack
  ui::Signal<StatusNote> status;
  bool operator==(const StickerTileProps&) const = default;
};

[[nodiscard]] ui::Element StickerTile(const StickerTileProps& props);

// `order` with the entries at `from` and `to` exchanged; none when `to` is
// not a position in it.
[[nodiscard]] std::optional<std::vector<std::string>> swapped_order(std::vector<std::string> order,
                                                                    std::size_t from, std::size_t to);

}  // namespace kestrune::components::settings
