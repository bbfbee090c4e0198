#pragma once
// The Stickers tab of the server settings: the open server's sticker packs
// against the limits, a new empty pack from a typed name, a pack imported
// from a zip archive, one status line for everything in the tab, and the
// packs in one list that builds only the rows in view: each pack's head
// (`StickerPackCard`), then its stickers in rows of tiles. The list is the
// server's, replaced by its "stickers_updated" push; the tab never edits it.
//
//   ui::component(settings::StickersTab, state)

#include <cstddef>
#include <string>

#include "models/emoji.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element StickersTab(const state::AppState& state);

// What drives the buttons and the counts line; the server keeps its own limits.
inline constexpr std::size_t kMaxStickerPacks = 20;
inline constexpr std::size_t kMaxStickers = 200;

// The note of a successful import: "Imported 3 stickers into “Cats”." and,
// when the server left entries out, " Skipped 7: a; b; c; d; e (+2 more)".
[[nodiscard]] std::string import_message(const models::StickerImport& imported);

}  // namespace kestrune::components::settings
