#pragma once
// The head of one sticker pack in the Stickers tab: its name with an inline
// rename, its sticker count, moves up and down the server's list, adding
// stickers, export as a zip archive, and delete after a confirmation. The
// tab draws the pack's stickers in rows of tiles after it. Changes go to the
// server and come back with its "stickers_updated" push; notes go to the
// tab's status line.
//
//   ui::component(settings::StickerPackCard, settings::StickerPackCardProps{...})

#include <cstddef>
#include <string>

#include "components/settings/sticker_files.hpp"
#include "components/settings/sticker_tile.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

struct StickerPackCardProps {
  state::AppState state;
  std::string pack_id;
  std::string name;
  std::size_t count = 0;       // stickers in the pack
  std::size_t index = 0;       // the pack's place in the server's list
  std::size_t pack_count = 0;  // packs in that list
  bool at_limit = false;       // the server holds 200 stickers or more
  ui::Signal<StatusNote> status;
  StickerEdits edits;
  bool operator==(const StickerPackCardProps&) const = default;
};

[[nodiscard]] ui::Element StickerPackCard(const StickerPackCardProps& props);

}  // namespace kestrune::components::settings
