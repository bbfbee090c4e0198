#pragma once
// One sticker of a pack in the Stickers tab: its image, an in-place rename,
// moves within the pack or to another pack, and a delete after a
// confirmation. Each action is one request; the sticker list changes only
// with the server's "stickers_updated" push, and failures go to the tab's
// status line.
//
//   ui::component(settings::StickerTile, settings::StickerTileProps{...})
//
// The tab builds only the rows in view and a tile changes rows when its pack
// changes, so what a tile or a card has open (a name field, a delete
// confirmation, an upload, the move menu) is kept by the tab, by id, in
// `StickerEdits`, and their requests run in the tab's scope.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/settings/sticker_files.hpp"
#include "components/settings/sticker_upload.hpp"
#include "models/emoji.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

// The open name fields and delete confirmations of one kind of thing (packs
// or stickers), by id; an entry exists only while it is open.
struct OpenEdits {
  ui::Signal<std::map<std::string, std::string, std::less<>>> names;  // id → the field's text
  ui::Signal<std::set<std::string, std::less<>>> confirming;
  bool operator==(const OpenEdits&) const = default;

  // Tracked reads.
  [[nodiscard]] std::optional<std::string> name(const std::string& id) const;
  [[nodiscard]] bool confirms(const std::string& id) const;

  void set_name(const std::string& id, std::string text) const;
  void close_name(const std::string& id) const;
  // The field's text, closing it: the blur that follows an Enter finds nothing.
  [[nodiscard]] std::optional<std::string> take_name(const std::string& id) const;
  void confirm(const std::string& id, bool on) const;
};

// Where the move menu of a sticker was opened.
struct MoveMenuAt {
  std::string sticker_id;
  std::string pack_id;  // the sticker's own pack, which the menu leaves out
  double x = 0;
  double y = 0;
  bool operator==(const MoveMenuAt&) const = default;
};

struct StickerEdits {
  OpenEdits packs;
  OpenEdits stickers;
  ui::Signal<std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>>> uploads;  // by pack id
  ui::Signal<std::optional<MoveMenuAt>> move_menu;
  // Starts a request in the tab's scope: it outlives the row that asked.
  ui::Callback<rt::Task<void>> run;
  bool operator==(const StickerEdits&) const = default;
};

struct StickerTileProps {
  state::AppState state;
  models::Sticker sticker;
  std::string src;        // the image's media URL
  std::size_t index = 0;  // the sticker's place in its pack
  std::size_t count = 0;  // stickers in the pack
  bool movable = false;   // the server holds another pack to move it to
  ui::Signal<StatusNote> status;
  StickerEdits edits;
  bool operator==(const StickerTileProps&) const = default;
};

[[nodiscard]] ui::Element StickerTile(const StickerTileProps& props);

// `order` with the entries at `from` and `to` exchanged; none when `to` is
// not a position in it.
[[nodiscard]] std::optional<std::vector<std::string>> swapped_order(std::vector<std::string> order,
                                                                    std::size_t from, std::size_t to);

}  // namespace kestrune::components::settings
