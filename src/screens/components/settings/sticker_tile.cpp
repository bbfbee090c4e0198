/*
 * Draws one sticker's tile and sends its renames, moves and deletion to the server. It also holds
 * the editing state helpers and the order swap that the pack head relies on. `OpenEdits` keeps two
 * signals keyed by id, one for rename texts and one for pending confirmations: renders ask it what
 * to draw and handlers change it. Handlers work on a copied `TileTarget`, and moves search the
 * current pack list again, so a click on an outdated tile does nothing if its sticker is no longer
 * where it was.
 */
#include "components/settings/sticker_tile.hpp"

#include <algorithm>
#include <optional>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/markup/animated_img.hpp"
#include "components/settings/rename_field.hpp"
#include "components/settings/server_settings.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

// What the tile's handlers hold: the sticker and where notes and requests
// go, not the lists the tile was drawn from.
struct TileTarget {
  state::AppState state;
  ui::Signal<StatusNote> status;
  StickerEdits edits;
  // A copy from the render: its name and `pack_id` may be older than the state.
  models::Sticker sticker;
};

void rename_sticker(const TileTarget& t, const std::string& edited) {
  std::string name(base::unicode::trim(edited));
  // Compared after trimming, so " wave " for a sticker named "wave" sends nothing.
  if (name.empty() || name == t.sticker.name) return;
  auto api = api_for(t.state);
  if (!api) return;
  t.edits.run(report_failure(api->update_sticker(t.sticker.id, std::move(name), std::nullopt), t.status, ""));
}

// Swaps the sticker with its neighbour on one side, in its pack's order as
// the state holds it when the click comes (the tile keeps no copy of it).
void move_by(const TileTarget& t, bool later) {
  const auto& packs = t.state->chat.sticker_packs.peek();
  // Searched by the pack the sticker had at the render. If that pack is gone the click ends here;
  // if the sticker has since left it, the id search below finds nothing.
  const auto pack = std::ranges::find(packs, t.sticker.pack_id, &models::StickerPack::id);
  if (pack == packs.end()) return;
  std::vector<std::string> ids;
  ids.reserve(pack->stickers.size());
  for (const auto& sticker : pack->stickers) ids.push_back(sticker.id);
  const auto at = std::ranges::find(ids, t.sticker.id);
  if (at == ids.end() || (!later && at == ids.begin())) return;
  const auto from = static_cast<std::size_t>(at - ids.begin());
  // For ids a, b, c and sticker b, moving earlier swaps places 1 and 0 and sends b, a, c for this
  // pack alone.
  auto order = swapped_order(std::move(ids), from, later ? from + 1 : from - 1);
  if (!order) return;
  auto api = api_for(t.state);
  if (!api) return;
  t.edits.run(report_failure(api->reorder_stickers(t.sticker.pack_id, std::move(*order)), t.status, ""));
}

void delete_sticker(const TileTarget& t) {
  // Closed first, so the tile returns to its usual buttons even when there is no client to send
  // with.
  t.edits.stickers.confirm(t.sticker.id, false);
  auto api = api_for(t.state);
  if (!api) return;
  t.edits.run(report_failure(api->delete_sticker(t.sticker.id), t.status, "Couldn't delete it: "));
}

// The name is itself the button that opens the rename. Opening stores the name as drawn as the
// starting text; once an entry exists, the field is drawn instead.
ui::Element tile_name_area(const StickerTileProps& p, const TileTarget& t) {
  const OpenEdits& edits = p.edits.stickers;
  if (!edits.name(p.sticker.id)) {
    return button({cls("sticker-admin-name"), title("Rename"),
                   on_click([edits, id = p.sticker.id, current = p.sticker.name](ui::Event&) {
                     edits.set_name(id, current);
                   })},
                  p.sticker.name);
  }
  return rename_field("text-input sticker-admin-name-input", 32, edits, p.sticker.id,
                      [t](std::string edited) { rename_sticker(t, edited); });
}

ui::Element tile_actions(const StickerTileProps& p, const TileTarget& t) {
  const OpenEdits& edits = p.edits.stickers;
  const std::string id = p.sticker.id;
  // While a confirmation is pending, its two buttons replace the moves, the pack menu and the
  // trash button.
  if (edits.confirms(id))
    return div(
        {cls("sticker-admin-actions")},
        button({cls("ghost-btn small danger"), on_click([t](ui::Event&) { delete_sticker(t); })}, "Delete"),
        button({cls("ghost-btn small"), on_click([edits, id](ui::Event&) { edits.confirm(id, false); })},
               "Keep"));
  const std::size_t index = p.index;
  // Adding to the index instead of subtracting from the count avoids an unsigned wrap when the
  // count is 0. With five stickers, index 4 is the last.
  const bool last = index + 1 >= p.count;
  // The menu lists the other packs when it opens, from the list as it is then.
  auto open_menu = [menu = p.edits.move_menu, id, pack = p.sticker.pack_id](ui::Event& e) {
    // Carries ids and the pointer position, not the pack list. Setting the signal replaces the
    // value of a menu opened from another tile.
    menu.set(MoveMenuAt{id, pack, e.client_x(), e.client_y()});
  };
  return div({cls("sticker-admin-actions")},
             button({cls("ghost-btn small"), title("Move left"), disabled(index == 0),
                     on_click([t](ui::Event&) { move_by(t, false); })},
                    common::line_icon("chevron-left", 12)),
             button({cls("ghost-btn small"), title("Move right"), disabled(last),
                     on_click([t](ui::Event&) { move_by(t, true); })},
                    common::line_icon("chevron-right", 12)),
             when(p.movable,
                  [&] {
                    return button({cls("sticker-move-select"), title("Move to another pack"),
                                   attr("aria-haspopup", "menu"), on_click(open_menu)},
                                  "Move\u2026");
                  }),
             button({cls("ghost-btn small"), title("Delete sticker"),
                     on_click([edits, id](ui::Event&) { edits.confirm(id, true); })},
                    common::line_icon("trash", 12)));
}

}  // namespace

std::optional<std::vector<std::string>> swapped_order(std::vector<std::string> order, std::size_t from,
                                                      std::size_t to) {
  // Both places are checked, so a caller may pass one past the end, or a wrapped 0 - 1, and get
  // none. The vector is taken by value, so the swap changes only this function's copy.
  if (to >= order.size() || from >= order.size()) return std::nullopt;
  std::swap(order[from], order[to]);
  return order;
}

ui::Element StickerTile(const StickerTileProps& p) {
  const TileTarget target{p.state, p.status, p.edits, p.sticker};
  return div({cls("sticker-admin-tile")},
             ui::component(markup::AnimatedImg, markup::AnimatedImgProps{.src = p.src,
                                                                         .class_ = "sticker-admin-img",
                                                                         .loading = "lazy",
                                                                         .onload = std::nullopt,
                                                                         .onerror = std::nullopt,
                                                                         .animated = p.sticker.animated}),
             tile_name_area(p, target), tile_actions(p, target));
}

// None means that no rename is open, while an empty string means one is open with its text
// cleared. The text is returned as a copy, so later updates of the map cannot invalidate it.
std::optional<std::string> OpenEdits::name(const std::string& id) const {
  const auto& open = names.read();
  const auto at = open.find(id);
  if (at == open.end()) return std::nullopt;
  return at->second;
}

bool OpenEdits::confirms(const std::string& id) const { return confirming.read().contains(id); }

// Opens the rename, or replaces the text of one already open. The method is const because the
// change goes through the signal, which lets click handlers call it on their captured copies.
void OpenEdits::set_name(const std::string& id, std::string text) const {
  names.update([&](auto& open) { open.insert_or_assign(id, std::move(text)); });
}

void OpenEdits::close_name(const std::string& id) const {
  // Closing an id that is not open skips the update, so the signal is not touched for nothing.
  if (!names.peek().contains(id)) return;
  names.update([&](auto& open) { open.erase(id); });
}

// Closes the rename and hands over its text once: a second call for the same id gets none, so the
// same edit cannot be taken twice.
std::optional<std::string> OpenEdits::take_name(const std::string& id) const {
  const auto at = names.peek().find(id);
  if (at == names.peek().end()) return std::nullopt;
  // Copied before `close_name`, which erases the entry that `at` points to.
  std::string text = at->second;
  close_name(id);
  return text;
}

void OpenEdits::confirm(const std::string& id, bool on) const {
  // Already in the wanted state, so confirming twice or cancelling twice causes no further update.
  if (confirming.peek().contains(id) == on) return;
  confirming.update([&](auto& open) {
    if (on)
      open.insert(id);
    else
      open.erase(id);
  });
}

}  // namespace kestrune::components::settings
