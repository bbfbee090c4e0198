/*
 * Draws the sticker half of the picker: a search field, pack tabs and a grid of stickers. A blank
 * search shows one pack, the remembered one if it still exists; any other search looks through all
 * packs by sticker name and hides the tabs. The remembered pack lives in the shared overlay state,
 * and both a tab click and a sticker pick write it.
 */
#include "components/markup/sticker_pane.hpp"

#include <unicode/unistr.h>

#include "api/media_proxy.hpp"
#include "components/common/icons.hpp"
#include "components/markup/animated_img.hpp"
#include "markup/links.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::markup {

using namespace ui::html;

namespace {
// Used on the search text and on sticker names, so case does not matter, beyond ASCII too.
[[nodiscard]] std::string folded(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}
}  // namespace

std::string sticker_url(const std::string& address, const models::Sticker& sticker) {
  return api::media_proxy::media_url(
      address, "/api/v1/stickers/" + kestrune::markup::links::path_segment(sticker.id) + "/image");
}

ui::Element StickerPane(const StickerPaneProps& p) {
  const auto state = p.state;
  const auto packs = state->chat.sticker_packs.get();
  const std::string address = state->server.active_server.get().value_or("");
  const auto remembered = state->overlays.picker_sticker_pack.get();
  auto query = ui::use_signal(std::string());

  // Starts at the first pack and moves to the remembered one only if it is found, so an id that is
  // no longer listed falls back to the first. It stays null only when there are no packs.
  const models::StickerPack* selected = packs.empty() ? nullptr : &packs.front();
  for (const auto& pack : packs)
    if (remembered && pack.id == *remembered) selected = &pack;

  std::string search = query.get();
  const auto first = search.find_first_not_of(" \t\r\n\f\v");
  search = first == std::string::npos
               ? ""
               : search.substr(first, search.find_last_not_of(" \t\r\n\f\v") - first + 1);
  search = folded(search);

  // Holds pointers into `packs`, the copy local to this call; they must not outlive it.
  std::vector<const models::Sticker*> list;
  if (!search.empty()) {
    for (const auto& pack : packs)
      for (const auto& s : pack.stickers)
        if (folded(s.name).find(search) != std::string::npos) list.push_back(&s);
  } else if (selected) {
    for (const auto& s : selected->stickers) list.push_back(&s);
  }

  std::vector<ui::Element> tabs;
  // With a single pack there is nothing to switch between, so no tabs are drawn.
  if (search.empty() && packs.size() >= 2) {
    for (const auto& pack : packs)
      tabs.push_back(button(
          {cls(&pack == selected ? "emoji-tab active" : "emoji-tab"), title(pack.name),
           on_click([state, id = pack.id](ui::Event&) { state->overlays.picker_sticker_pack.set(id); })},
          img({cls("sticker-tab-img"),
               src(pack.stickers.empty() ? std::string() : sticker_url(address, pack.stickers.front())),
               alt(pack.name), attr("draggable", "false")})));
  }
  std::vector<ui::Element> tiles;
  // The click handler captures a copy of the sticker, because the pointer is no longer valid once
  // drawing ends. It remembers the sticker's own pack before passing the pick on, so after a pick
  // from search results the pane shows that pack next time.
  for (const auto* s : list)
    tiles.push_back(button(
        {cls("sticker-btn"), title(s->name), on_click([state, onpick = p.onpick, sticker = *s](ui::Event&) {
           state->overlays.picker_sticker_pack.set(sticker.pack_id);
           onpick(sticker);
         })},
        ui::component(AnimatedImg, AnimatedImgProps{.src = sticker_url(address, *s),
                                                    .class_ = "sticker-btn-img",
                                                    .loading = "lazy",
                                                    .onload = std::nullopt,
                                                    .onerror = std::nullopt,
                                                    .animated = s->animated})));
  return div({cls("sticker-pane")},
             div({cls("emoji-picker-search")}, common::line_icon("search", 14),
                 input({type("text"), placeholder("Search stickers…"), value(query.get()), autofocus(true),
                        on_input([query](ui::Event& e) { query.set(std::string(e.value())); })})),
             tabs.empty() ? ui::none() : div({cls("emoji-picker-tabs")}, std::move(tabs)),
             div({cls("sticker-picker-grid")}, tiles.empty() ? div({cls("empty-hint")}, "No stickers match.")
                                                             : ui::fragment(std::move(tiles))));
}

}  // namespace kestrune::components::markup
