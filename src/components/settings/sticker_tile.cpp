#include "components/settings/sticker_tile.hpp"

#include <algorithm>
#include <optional>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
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

void commit_rename(const StickerTileProps& p, const TileValues& v) {
  const auto edited = v.editing.peek();
  if (!edited) return;
  v.editing.set(std::nullopt);  // the blur that follows an Enter finds nothing
  std::string name(base::unicode::trim(*edited));
  if (name.empty() || name == p.sticker.name) return;
  auto api = api_for(p.state);
  if (!api) return;
  ui::spawn(report_failure(api->update_sticker(p.sticker.id, std::move(name), std::nullopt), p.status, ""));
}

// Swaps the sticker with its neighbour on one side, in its pack's order as
// the state holds it when the click comes (the tile keeps no copy of it).
void move_by(const StickerTileProps& p, bool later) {
  const auto& packs = p.state->chat.sticker_packs.peek();
  const auto pack = std::ranges::find(packs, p.sticker.pack_id, &models::StickerPack::id);
  if (pack == packs.end()) return;
  std::vector<std::string> ids;
  ids.reserve(pack->stickers.size());
  for (const auto& sticker : pack->stickers) ids.push_back(sticker.id);
  const auto at = std::ranges::find(ids, p.sticker.id);
  if (at == ids.end() || (!later && at == ids.begin())) return;
  const auto from = static_cast<std::size_t>(at - ids.begin());
  auto order = swapped_order(std::move(ids), from, later ? from + 1 : from - 1);
  if (!order) return;
  auto api = api_for(p.state);
  if (!api) return;
  ui::spawn(report_failure(api->reorder_stickers(p.sticker.pack_id, std::move(*order)), p.status, ""));
}

void move_to_pack(const StickerTileProps& p, const std::string& pack_id) {
  if (pack_id.empty()) return;
  auto api = api_for(p.state);
  if (!api) return;
  ui::spawn(report_failure(api->update_sticker(p.sticker.id, std::nullopt, pack_id), p.status, ""));
}

void delete_sticker(const StickerTileProps& p, const TileValues& v) {
  v.confirming.set(false);
  auto api = api_for(p.state);
  if (!api) return;
  ui::spawn(report_failure(api->delete_sticker(p.sticker.id), p.status, "Couldn't delete it: "));
}

ui::Element name_area(const StickerTileProps& p, const TileValues& v) {
  const auto editing = v.editing.get();
  if (!editing) {
    const std::string current = p.sticker.name;
    return button({cls("sticker-admin-name"), title("Rename"),
                   on_click([v, current](ui::Event&) { v.editing.set(current); })},
                  p.sticker.name);
  }
  return rename_field("text-input sticker-admin-name-input", 32, v.editing, [p, v] { commit_rename(p, v); });
}

ui::Element actions(const StickerTileProps& p, const TileValues& v) {
  if (v.confirming.get())
    return div(
        {cls("sticker-admin-actions")},
        button({cls("ghost-btn small danger"), on_click([p, v](ui::Event&) { delete_sticker(p, v); })},
               "Delete"),
        button({cls("ghost-btn small"), on_click([v](ui::Event&) { v.confirming.set(false); })}, "Keep"));
  const std::size_t index = p.index;
  const bool last = index + 1 >= p.count;
  std::vector<ui::Element> options;
  options.push_back(option({attr("value", "")}, "Move\u2026"));
  for (const auto& [id, name] : p.other_packs) options.push_back(option({attr("value", id)}, name));
  return div({cls("sticker-admin-actions")},
             button({cls("ghost-btn small"), title("Move left"), disabled(index == 0),
                     on_click([p](ui::Event&) { move_by(p, false); })},
                    common::line_icon("chevron-left", 12)),
             button({cls("ghost-btn small"), title("Move right"), disabled(last),
                     on_click([p](ui::Event&) { move_by(p, true); })},
                    common::line_icon("chevron-right", 12)),
             when(!p.other_packs.empty(),
                  [&] {
                    return select({cls("sticker-move-select"), title("Move to another pack"), value(""),
                                   on_change([p](ui::Event& e) { move_to_pack(p, e.value()); })},
                                  std::move(options));
                  }),
             button({cls("ghost-btn small"), title("Delete sticker"),
                     on_click([v](ui::Event&) { v.confirming.set(true); })},
                    common::line_icon("trash", 12)));
}

}  // namespace

std::optional<std::vector<std::string>> swapped_order(std::vector<std::string> order, std::size_t from,
                                                      std::size_t to) {
  if (to >= order.size() || from >= order.size()) return std::nullopt;
  std::swap(order[from], order[to]);
  return order;
}

ui::Element StickerTile(const StickerTileProps& p) {
  const TileValues v{ui::use_signal(std::optional<std::string>{}), ui::use_signal(false)};
  return div({cls("sticker-admin-tile")},
             ui::component(markup::AnimatedImg, markup::AnimatedImgProps{.src = p.src,
                                                                         .class_ = "sticker-admin-img",
                                                                         .loading = "lazy",
                                                                         .onload = std::nullopt,
                                                                         .onerror = std::nullopt,
                                                                         .animated = p.sticker.animated}),
             name_area(p, v), actions(p, v));
}

}  // namespace kestrune::components::settings
