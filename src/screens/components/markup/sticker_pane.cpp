#include "components/markup/sticker_pane.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "api/media_proxy.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/markup/animated_img.hpp"
#include "markup/links.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::markup {

using namespace ui::html;

namespace {

// The grid's rows: four stickers fill a row of the picker's fixed width, and
// the stylesheet gives a row its fixed height (68 px, 4 px apart).
constexpr std::size_t kStickerColumns = 4;
constexpr double kStickerRowPitch = 68 + 4;
constexpr double kStickerGridHeight = 260;

// One version of the packs with every sticker's name folded for the search:
// folded once per version, not at every render or keystroke.
struct PackIndex {
  std::vector<models::StickerPack> packs;
  std::vector<std::vector<std::string>> folded;  // by pack, by sticker
};

// The stickers one grid shows, in order.
struct StickerCells {
  std::shared_ptr<const PackIndex> index;
  std::vector<const models::Sticker*> stickers;
};

struct PaneMemo {
  std::shared_ptr<const PackIndex> index;
  std::string view;  // "pack:<id>" or "q:<query>"
  std::shared_ptr<const StickerCells> cells;

  void follow(const std::vector<models::StickerPack>& now) {
    if (index && index->packs == now) return;
    auto next = std::make_shared<PackIndex>();
    next->packs = now;
    next->folded.reserve(now.size());
    for (const auto& pack : now) {
      auto& names = next->folded.emplace_back();
      names.reserve(pack.stickers.size());
      for (const auto& s : pack.stickers) names.push_back(base::unicode::lower(s.name));
    }
    index = std::move(next);
    cells.reset();
  }

  // The stickers of the selected pack (`search` empty) or of a search over all.
  const std::shared_ptr<const StickerCells>& shown(const models::StickerPack* selected,
                                                   const std::string& search) {
    std::string key = !search.empty() ? "q:" + search : "pack:" + (selected ? selected->id : std::string());
    if (cells && key == view) return cells;
    auto out = std::make_shared<StickerCells>();
    out->index = index;
    if (!search.empty()) {
      for (std::size_t p = 0; p < index->packs.size(); ++p)
        for (std::size_t i = 0; i < index->packs[p].stickers.size(); ++i)
          if (index->folded[p][i].find(search) != std::string::npos)
            out->stickers.push_back(&index->packs[p].stickers[i]);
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
      {.count = rows, .row_height = kStickerRowPitch, .initial_height = kStickerGridHeight},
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
  return list.view({cls("sticker-picker-grid")}, row, std::move(hint));
}

}  // namespace

std::string sticker_url(const std::string& address, const models::Sticker& sticker) {
  return api::media_proxy::media_url(
      address, "/api/v1/stickers/" + kestrune::markup::links::path_segment(sticker.id) + "/image");
}

ui::Element StickerPane(const StickerPaneProps& p) {
  const auto state = p.state;
  auto& memo = ui::use_hook([] { return std::make_shared<PaneMemo>(); });
  memo->follow(state->chat.sticker_packs.read());
  const auto& packs = memo->index->packs;
  const std::string address = state->server.active_server.get().value_or("");
  const auto remembered = state->overlays.picker_sticker_pack.get();
  auto query = ui::use_signal(std::string());

  const models::StickerPack* selected = packs.empty() ? nullptr : &packs.front();
  for (const auto& pack : packs)
    if (remembered && pack.id == *remembered) selected = &pack;

  const std::string search = base::unicode::lower(base::unicode::trim(query.get()));

  std::vector<ui::Element> tabs;
  if (search.empty() && packs.size() >= 2) {
    for (const auto& pack : packs)
      tabs.push_back(button(
          {cls(&pack == selected ? "emoji-tab active" : "emoji-tab"), common::cleaned_text(),
           title(pack.name),
           on_click([state, id = pack.id](ui::Event&) { state->overlays.show_sticker_pack(id); })},
          img({cls("sticker-tab-img"),
               src(pack.stickers.empty() ? std::string() : sticker_url(address, pack.stickers.front())),
               alt(pack.name), attr("draggable", "false")})));
  }
  const auto& cells = memo->shown(selected, search);
  return div(
      {cls("sticker-pane")},
      div({cls("emoji-picker-search")}, common::line_icon("search", 14),
          input({type("text"), placeholder("Search stickers…"), value(query.get()), autofocus(true),
                 on_input([query](ui::Event& e) { query.set(std::string(e.value())); })})),
      tabs.empty() ? ui::none() : div({cls("emoji-picker-tabs")}, std::move(tabs)),
      // Another pack or search shows its own grid, from its top.
      ui::component(StickerGrid, StickerGridProps{state, cells, address, p.onpick}).with_key(memo->view));
}

}  // namespace kestrune::components::markup
