#include "components/markup/sticker_pane.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "base/unicode_text.hpp"
#include "chat_content/links.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/list_version.hpp"
#include "components/markup/animated_img.hpp"
#include "components/markup/emoji_picker.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::markup {

using namespace ui::html;

namespace {

// The grid's rows (kStickerGridRows.columns fill the picker's fixed width).
constexpr std::size_t kStickerColumns = kStickerGridRows.columns;
constexpr double kStickerGridHeight = 260;

// Each pack's stickers' names lower-cased, by pack, by sticker.
using FoldedStickers = std::vector<std::vector<std::string>>;
FoldedStickers folded_stickers(const std::vector<models::StickerPack>& packs) {
  FoldedStickers out;
  out.reserve(packs.size());
  for (const auto& pack : packs) out.push_back(common::lowered_names(pack.stickers));
  return out;
}

// One version of the packs (see common/list_version.hpp).
using PackIndex = common::ListVersion<models::StickerPack, FoldedStickers>;

// The stickers one grid shows, in order.
struct StickerCells {
  std::shared_ptr<const PackIndex> index;
  std::vector<const models::Sticker*> stickers;
};

struct PaneMemo {
  ui::Memo<std::shared_ptr<const PackIndex>> versions;
  std::shared_ptr<const PackIndex> index;
  std::string view;  // "pack:<id>" or "q:<query>"
  std::shared_ptr<const StickerCells> cells;

  // Versions of the open server's packs: made when the list changes, not
  // when the pane renders or opens.
  explicit PaneMemo(const state::AppState& state)
      : versions(common::list_versions<models::StickerPack, FoldedStickers>(
            [state] { return &state->chat.sticker_packs.read(); })) {}

  // The latest version (a tracked read).
  void follow() {
    const auto& now = versions.read();
    if (now == index) return;
    index = now;
    cells.reset();
  }

  // The stickers of the selected pack (`search` empty) or of a search over all.
  const std::shared_ptr<const StickerCells>& shown(const models::StickerPack* selected,
                                                   const std::string& search) {
    std::string key = !search.empty() ? "q:" + search : "pack:" + (selected ? selected->id : std::string());
    if (cells && key == view) return cells;
    auto out = std::make_shared<StickerCells>();
    out->index = index;
    const auto& packs = index->items;
    if (!search.empty()) {
      const auto& folded = index->folded(folded_stickers);
      for (std::size_t p = 0; p < packs.size(); ++p)
        for (std::size_t i = 0; i < packs[p].stickers.size(); ++i)
          if (folded[p][i].find(search) != std::string::npos) out->stickers.push_back(&packs[p].stickers[i]);
    } else if (selected) {
      for (const auto& s : selected->stickers) out->stickers.push_back(&s);
    }
    view = std::move(key);
    cells = std::move(out);
    return cells;
  }
};

struct StickerGridProps {
  state::AppState state;
  std::shared_ptr<const StickerCells> cells;
  std::string address;
  ui::Callback<models::Sticker> onpick;
  bool operator==(const StickerGridProps&) const = default;
};

// The grid in rows of four, only the rows in and near the view built, so an
// image is fetched only once its row is on the page.
ui::Element StickerGrid(const StickerGridProps& p) {
  const auto& list_of = p.cells->stickers;
  const std::size_t rows = (list_of.size() + kStickerColumns - 1) / kStickerColumns;
  const auto list = ui::use_virtual_list(
      {.count = rows, .row_height = kStickerGridRows.pitch(), .initial_height = kStickerGridHeight},
      [](std::size_t i) { return std::to_string(i); });
  const auto state = p.state;
  auto row = [&](std::size_t r) {
    std::vector<ui::Element> tiles;
    const std::size_t end = std::min(list_of.size(), (r + 1) * kStickerColumns);
    for (std::size_t i = r * kStickerColumns; i < end; ++i) {
      const models::Sticker& s = *list_of[i];
      tiles.push_back(button({cls("sticker-btn"), common::cleaned_text(), title(s.name),
                              on_click([state, onpick = p.onpick, sticker = s](ui::Event&) {
                                state->overlays.show_sticker_pack(sticker.pack_id);
                                onpick(sticker);
                              })},
                             ui::component(AnimatedImg, AnimatedImgProps{.src = sticker_url(p.address, s),
                                                                         .class_ = "sticker-btn-img",
                                                                         .loading = "lazy",
                                                                         .onload = std::nullopt,
                                                                         .onerror = std::nullopt,
                                                                         .animated = s.animated})));
    }
    return div({cls("sticker-grid-row")}, std::move(tiles));
  };
  std::vector<ui::Element> hint;
  if (list_of.empty()) hint.push_back(div({cls("empty-hint")}, "No stickers match."));
  return list.view({cls("sticker-picker-grid"), style(kStickerGridRows.style())}, row, std::move(hint));
}

// The pack tabs' row scrolls sideways and shows about ten tabs (a tab is
// 28 px, 2 px from the next), while a server may hold thousands of packs:
// only a window of tabs around the view is built, between two spacers that
// stand for the others.
constexpr double kTabGap = 2;
constexpr double kTabPitch = 28 + kTabGap;
constexpr std::size_t kTabsBuilt = 60;   // the window: several times the row's width
constexpr std::size_t kTabsBeyond = 20;  // kept built before the first tab in view

struct PackTabsProps {
  state::AppState state;
  std::shared_ptr<const PackIndex> index;
  std::string selected;  // the selected pack's id
  std::string address;
  bool operator==(const PackTabsProps&) const = default;
};

// A spacer for `tabs` tabs not built, with the gap it stands beside.
ui::Element tab_spacer(std::size_t tabs, std::string key_name) {
  return div({key(std::move(key_name)), cls("sticker-tab-spacer"),
              style(fmt::format("flex: 0 0 {}px;", static_cast<double>(tabs) * kTabPitch - kTabGap))});
}

// The tabs of the window [first, first + kTabsBuilt); the window moves with
// the row's scroll once the view comes within half a margin of its edge.
ui::Element PackTabs(const PackTabsProps& p) {
  const auto& packs = p.index->items;
  const std::size_t count = packs.size();
  const auto from = ui::use_signal(std::size_t{0});
  const std::size_t first = std::min(from.get(), count);
  const std::size_t last = std::min(count, first + kTabsBuilt);
  const auto state = p.state;
  std::vector<ui::Element> tabs;
  tabs.reserve(last - first + 2);
  if (first > 0) tabs.push_back(tab_spacer(first, "before"));
  for (std::size_t i = first; i < last; ++i) {
    const auto& pack = packs[i];
    tabs.push_back(button(
        {key("p:" + pack.id), cls(pack.id == p.selected ? "emoji-tab active" : "emoji-tab"),
         common::cleaned_text(), title(pack.name),
         on_click([state, id = pack.id](ui::Event&) { state->overlays.show_sticker_pack(id); })},
        img({cls("sticker-tab-img"),
             src(pack.stickers.empty() ? std::string() : sticker_url(p.address, pack.stickers.front())),
             alt(pack.name), attr("loading", "lazy"), attr("draggable", "false")})));
  }
  if (last < count) tabs.push_back(tab_spacer(count - last, "after"));
  return div({cls("emoji-picker-tabs"), on_scroll([from, count](ui::Event& e) {
                const auto& d = e.data();
                const auto at = static_cast<std::size_t>(std::max(0.0, d.scroll_left) / kTabPitch);
                const auto shown = static_cast<std::size_t>(std::max(0.0, d.client_width) / kTabPitch) + 1;
                const std::size_t now = from.peek();
                const bool near_start = now > 0 && at < now + kTabsBeyond / 2;
                const bool near_end =
                    now + kTabsBuilt < count && at + shown + kTabsBeyond / 2 > now + kTabsBuilt;
                if (near_start || near_end) from.set(at > kTabsBeyond ? at - kTabsBeyond : 0);
              })},
             std::move(tabs));
}

}  // namespace

std::string sticker_url(const std::string& address, const models::Sticker& sticker) {
  return api::media_proxy::media_url(
      address, "/api/v1/stickers/" + kestrune::chat_content::links::path_segment(sticker.id) + "/image");
}

ui::Element StickerPane(const StickerPaneProps& p) {
  const auto state = p.state;
  auto& memo = ui::use_hook([&] { return std::make_shared<PaneMemo>(state); });
  memo->follow();
  const auto& packs = memo->index->items;
  const std::string address = state->server.active_server.get().value_or("");
  const auto remembered = state->overlays.picker_sticker_pack.get();
  auto query = ui::use_signal(std::string());

  const models::StickerPack* selected = packs.empty() ? nullptr : &packs.front();
  for (const auto& pack : packs)
    if (remembered && pack.id == *remembered) selected = &pack;

  const std::string search = base::unicode::lower(base::unicode::trim(query.get()));

  const auto& cells = memo->shown(selected, search);
  return div(
      {cls("sticker-pane")},
      div({cls("emoji-picker-search")}, common::line_icon("search", 14),
          input({type("text"), placeholder("Search stickers…"), value(query.get()), autofocus(true),
                 on_input([query](ui::Event& e) { query.set(std::string(e.value())); })})),
      ui::when(search.empty() && packs.size() >= 2,
               [&] {
                 return ui::component(PackTabs, PackTabsProps{state, memo->index, selected->id, address});
               }),
      // Another pack or search shows its own grid, from its top.
      ui::component(StickerGrid, StickerGridProps{state, cells, address, p.onpick}).with_key(memo->view));
}

}  // namespace kestrune::components::markup
