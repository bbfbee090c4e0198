/*
 * Draws one sticker with its image, a name that turns into a rename field, and controls to move or
 * delete it; it also defines swapped_order, which the pack card uses to reorder packs. Handlers
 * work on a copied target and send requests, while the order of a pack is looked up afresh in the
 * state when a move is clicked. Nothing here edits the stored stickers, so a tile shows a change
 * once new props arrive.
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

const base::log::Logger tile_logger("server_settings");

struct TileValues {
  ui::Signal<std::optional<std::string>> editing;
  ui::Signal<bool> confirming;
  bool operator==(const TileValues&) const = default;
};

// What the tile's handlers hold: the sticker and where notes go, not the
// lists the tile was drawn from.
struct TileTarget {
  state::AppState state;
  ui::Signal<StatusNote> status;
  // A full copy, as it was at the last draw: its name is compared on rename and its pack_id finds
  // the list to reorder.
  models::Sticker sticker;
};

void commit_rename(const TileTarget& t, const TileValues& v) {
  const auto edited = v.editing.peek();
  if (!edited) return;
  v.editing.set(std::nullopt);  // the blur that follows an Enter finds nothing
  std::string name(base::unicode::trim(*edited));
  // An unchanged name is no reason for a request: with a sticker named "cat", the draft " cat " is
  // trimmed and dropped here.
  if (name.empty() || name == t.sticker.name) return;
  auto api = api_for(t.state);
  if (!api) return;
  // update_sticker takes the new name and the new pack separately; nullopt leaves the pack out of
  // this change.
  ui::spawn(report_failure(api->update_sticker(t.sticker.id, std::move(name), std::nullopt), t.status, ""));
}

// Swaps the sticker with its neighbour on one side, in its pack's order as
// the state holds it when the click comes (the tile keeps no copy of it).
void move_by(const TileTarget& t, bool later) {
  const auto& packs = t.state->chat.sticker_packs.peek();
  // The lookup uses the pack the sticker was drawn in. If that pack has gone, or the sticker has
  // left it, the click does nothing.
  const auto pack = std::ranges::find(packs, t.sticker.pack_id, &models::StickerPack::id);
  if (pack == packs.end()) return;
  std::vector<std::string> ids;
  ids.reserve(pack->stickers.size());
  for (const auto& sticker : pack->stickers) ids.push_back(sticker.id);
  const auto at = std::ranges::find(ids, t.sticker.id);
  if (at == ids.end() || (!later && at == ids.begin())) return;
  const auto from = static_cast<std::size_t>(at - ids.begin());
  auto order = swapped_order(std::move(ids), from, later ? from + 1 : from - 1);
  if (!order) return;
  auto api = api_for(t.state);
  if (!api) return;
  ui::spawn(report_failure(api->reorder_stickers(t.sticker.pack_id, std::move(*order)), t.status, ""));
}

// An empty id is the value of the "Move…" entry, which stands for no choice.
void move_to_pack(const TileTarget& t, const std::string& pack_id) {
  if (pack_id.empty()) return;
  auto api = api_for(t.state);
  if (!api) return;
  ui::spawn(report_failure(api->update_sticker(t.sticker.id, std::nullopt, pack_id), t.status, ""));
}

void delete_sticker(const TileTarget& t, const TileValues& v) {
  v.confirming.set(false);
  auto api = api_for(t.state);
  if (!api) return;
  ui::spawn(report_failure(api->delete_sticker(t.sticker.id), t.status, "Couldn't delete it: "));
}

ui::Element name_area(const StickerTileProps& p, const TileTarget& t, const TileValues& v) {
  const auto editing = v.editing.get();
  if (!editing) {
    const std::string current = p.sticker.name;
    return button({cls("sticker-admin-name"), title("Rename"),
                   on_click([v, current](ui::Event&) { v.editing.set(current); })},
                  p.sticker.name);
  }
  return rename_field("text-input sticker-admin-name-input", 32, v.editing, [t, v] { commit_rename(t, v); });
}

// Gives either the delete question or the normal row, where the select for other packs appears
// only if there are some. The arrows are disabled at the ends from the drawn index, and move_by
// checks again against the current order.
ui::Element actions(const StickerTileProps& p, const TileTarget& t, const TileValues& v) {
  if (v.confirming.get())
    return div(
        {cls("sticker-admin-actions")},
        button({cls("ghost-btn small danger"), on_click([t, v](ui::Event&) { delete_sticker(t, v); })},
               "Delete"),
        button({cls("ghost-btn small"), on_click([v](ui::Event&) { v.confirming.set(false); })}, "Keep"));
  const std::size_t index = p.index;
  // Written as index + 1 rather than count - 1, so a count of 0 cannot wrap.
  const bool last = index + 1 >= p.count;
  std::vector<ui::Element> options;
  options.push_back(option({attr("value", "")}, "Move\u2026"));
  for (const auto& [id, name] : p.other_packs)
    options.push_back(option({attr("value", id), common::cleaned_text()}, name));
  return div({cls("sticker-admin-actions")},
             button({cls("ghost-btn small"), title("Move left"), disabled(index == 0),
                     on_click([t](ui::Event&) { move_by(t, false); })},
                    common::line_icon("chevron-left", 12)),
             button({cls("ghost-btn small"), title("Move right"), disabled(last),
                     on_click([t](ui::Event&) { move_by(t, true); })},
                    common::line_icon("chevron-right", 12)),
             when(!p.other_packs.empty(),
                  [&] {
                    // Held at the empty value, so the select rests on "Move…" and picking a pack
                    // counts as a change.
                    return select({cls("sticker-move-select"), title("Move to another pack"), value(""),
                                   on_change([t](ui::Event& e) { move_to_pack(t, e.value()); })},
                                  std::move(options));
                  }),
             button({cls("ghost-btn small"), title("Delete sticker"),
                     on_click([v](ui::Event&) { v.confirming.set(true); })},
                    common::line_icon("trash", 12)));
}

}  // namespace

// Returns the list with two entries exchanged, or nothing when either index lies outside it. The
// callers count on this for a move past the end: with 3 entries, from 2 and to 3 gives nullopt,
// and an empty list gives it for every pair.
std::optional<std::vector<std::string>> swapped_order(std::vector<std::string> order, std::size_t from,
                                                      std::size_t to) {
  if (to >= order.size() || from >= order.size()) return std::nullopt;
  std::swap(order[from], order[to]);
  return order;
}

ui::Element StickerTile(const StickerTileProps& p) {
  const TileValues v{ui::use_signal(std::optional<std::string>{}), ui::use_signal(false)};
  const TileTarget target{p.state, p.status, p.sticker};
  return div({cls("sticker-admin-tile")},
             ui::component(markup::AnimatedImg, markup::AnimatedImgProps{.src = p.src,
                                                                         .class_ = "sticker-admin-img",
                                                                         .loading = "lazy",
                                                                         .onload = std::nullopt,
                                                                         .onerror = std::nullopt,
                                                                         .animated = p.sticker.animated}),
             name_area(p, target, v), actions(p, target, v));
}

}  // namespace kestrune::components::settings
