/*
 * Draws a floating menu in which only the entries near the view exist as elements. The virtual
 * list gets the entry count, a fixed row height and a key for each row, and asks for a row when it
 * needs one. The menu keeps no open state: a pick and the backdrop both end in the owner's close
 * callback.
 */
#include "components/settings/scroll_menu.hpp"

#include <fmt/format.h>

#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/markup/emoji_picker.hpp"
#include "ui/html.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

// An entry's height in the stylesheet (the menu's items are fixed at it).
constexpr double kEntryHeight = 32;

}  // namespace

ui::Element ScrollMenu(const ScrollMenuProps& p) {
  const auto& entries = p.entries;
  // The menu is at most 280 px tall: a few screens of entries are enough.
  const auto list =
      ui::use_virtual_list({.count = entries.size(), .row_height = kEntryHeight, .initial_height = 280},
                           [&](std::size_t i) -> const std::string& { return entries[i].key; });
  auto entry = [&](std::size_t i) {
    const auto& e = entries[i];
    // The handler holds copies of the callbacks and the key, as it runs after this render's
    // references are gone. The pick is reported first, then the menu closes.
    return button({cls("context-item"), common::cleaned_text(),
                   e.color ? style(fmt::format("--role-color: {};", *e.color)) : style(""),
                   on_click([pick = p.on_pick, close = p.on_close, key = e.key](ui::Event&) {
                     pick(key);
                     close();
                   })},
                  ui::when(e.color.has_value(), [] { return span({cls("ss-role-pill-dot")}); }), e.label);
  };
  return fragment(
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{p.state, p.on_close, true}),
      list.view(
          {cls("context-menu ss-scroll-menu"),
           style(fmt::format("left: {}px; top: {}px;", markup::css_number(p.x), markup::css_number(p.y)))},
          entry));
}

}  // namespace kestrune::components::settings
