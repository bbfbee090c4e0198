/*
 * Draws the emoji picker overlay and works out where on the page it opens. Clicking a tile and
 * pressing Enter in the search field both end in the same function, which hands the chosen text to
 * the caller's callback and then closes unless Shift is held. The search field writes a query
 * signal: while the query is blank the grid shows the current tab, otherwise matches replace the
 * tabs. A flag in the shared overlay state swaps this body for the sticker pane, but only when the
 * caller accepts stickers and some pack has one. The position helpers ask the page by script, and
 * their results fit the arguments of the style function.
 */
#include "components/markup/emoji_picker.hpp"

#include <charconv>

#include <unicode/unistr.h>

#include "api/media_proxy.hpp"
#include "components/common/focus.hpp"
#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/markup/sticker_pane.hpp"
#include "markup/emoji_data.hpp"
#include "markup/links.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::markup {

namespace emoji_data = kestrune::markup::emoji_data;
using namespace ui::html;

namespace {

// The early return is needed because a blank string has no last character to measure to. For "
// cat " the first kept index is 2 and the last is 4, so the length is 4 - 2 + 1 = 3.
[[nodiscard]] std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

// Goes through ICU because a byte-wise lowering would miss letters outside ASCII, such as "É". The
// query and the custom names both pass through here, so they compare in the same form.
[[nodiscard]] std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

// The custom emoji button of one server emoji.
ui::Element custom_emoji_tile(const std::string& address, const models::CustomEmoji& e,
                              const ui::Callback<std::string>& onselect, const ui::Callback<>& onclose) {
  // For the name "wave" and the id "42" the label is ":wave:" and the token sent on a click is
  // "<:wave:42>". The token is built now and kept in the handler, so a later click doesn't need
  // `e`.
  const std::string label = ":" + e.name + ":";
  const std::string url = api::media_proxy::media_url(
      address, "/api/v1/emojis/" + kestrune::markup::links::path_segment(e.id) + "/image");
  return button(
      {cls("emoji-btn"), title(label),
       on_click([onselect, onclose, token = "<:" + e.name + ":" + e.id + ">"](ui::Event& ev) {
         pick(onselect, onclose, token, ev);
       })},
      img({cls("emoji-btn-img"), src(url), alt(label), attr("loading", "lazy"), attr("draggable", "false")}));
}

ui::Element emoji_tile(std::string_view emoji, const ui::Callback<std::string>& onselect,
                       const ui::Callback<>& onclose) {
  // The handler owns a copy of the text, as it runs after this function and its view parameter are
  // gone.
  return button({cls("emoji-btn"), on_click([onselect, onclose, text = std::string(emoji)](ui::Event& ev) {
                   pick(onselect, onclose, text, ev);
                 })},
                std::string(emoji));
}

// A search (trimmed, lower-cased) finds custom emoji by name, with the colons
// at its ends dropped, and Unicode entries by keyword or by the glyph itself.
std::string_view without_colons(std::string_view q) {
  while (!q.empty() && q.front() == ':') q.remove_prefix(1);
  while (!q.empty() && q.back() == ':') q.remove_suffix(1);
  return q;
}
// `bare` must already be lower-cased, since only the name is folded here. A query of ":" leaves it
// empty, and an empty needle is found in any name, so all custom emoji match.
bool custom_hit(const models::CustomEmoji& e, std::string_view bare) {
  return lower(e.name).find(bare) != std::string::npos;
}
// A glyph must equal the whole query, while part of a keyword is enough: "smi" finds "smile".
// Keywords are compared as stored, without folding, and the query still has its colons here.
bool unicode_hit(const emoji_data::CategoryEmoji& e, std::string_view q) {
  return e.emoji == q || std::ranges::any_of(e.keywords, [&](std::string_view k) {
           return k.find(q) != std::string_view::npos;
         });
}

// What the first tile of the search results picks: the custom token or the
// emoji; none for an empty query or no match.
std::optional<std::string> first_hit(std::string_view query,
                                     const std::vector<models::CustomEmoji>& customs) {
  // Prepares the query and walks the tables just as the grid in EmojiPicker does. The two must
  // stay in step, or Enter would pick something other than the first tile shown.
  const std::string q = lower(trim(query));
  if (q.empty()) return std::nullopt;
  // A view into `q`, so `q` has to stay alive and unchanged while it is used.
  const std::string_view bare = without_colons(q);
  for (const auto& e : customs)
    if (custom_hit(e, bare)) return "<:" + e.name + ":" + e.id + ">";
  for (const auto& c : emoji_data::CATEGORIES)
    for (const auto& e : c.emojis)
      if (unicode_hit(e, q)) return std::string(e.emoji);
  return std::nullopt;
}

// Checks the type before converting, so a null or a string in a script's answer becomes "none".
[[nodiscard]] std::optional<double> number(const ui::Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

}  // namespace

// Writes a coordinate for CSS without an exponent. A value whose fixed form does not fit the
// buffer, such as 1e70 with its 71 digits, gives "0".
std::string css_number(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  // Shortest fixed form that reads back exactly.
  std::string s(buf, end);
  // Tries more decimals until the text parses back to the same value. For 12.5, no decimals give
  // "12", which reads back as 12, and one decimal gives "12.5", which matches.
  for (int precision = 0; precision <= 17; ++precision) {
    auto [e2, ec2] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    if (ec2 != std::errc{}) break;
    double back = 0;
    std::from_chars(buf, e2, back);
    if (back == v) return std::string(buf, e2);
  }
  // Reached when 17 decimals are not enough, as for 1e-20; the form from the first conversion is
  // used then.
  return s;
}

// With `from_bottom_right`, x and y are distances from the right and bottom edges of the window,
// otherwise from the left and top. In the first case x = 20 limits the width to the window less 28
// pixels, which leaves a gap of 8 at the left.
std::string picker_style(double x, double y, bool from_bottom_right) {
  const std::string sx = css_number(x);
  const std::string sy = css_number(y);
  if (from_bottom_right)
    return "right: " + sx + "px; bottom: " + sy + "px; max-width: calc(100vw - " + sx + "px - 8px);";
  return "left: " + sx + "px; top: " + sy + "px;";
}

void pick(const ui::Callback<std::string>& onselect, const ui::Callback<>& onclose, const std::string& text,
          const ui::Event& click) {
  // The selection is delivered before the picker closes. Shift is read from the event itself, so
  // the rule holds for a mouse click and for the Enter key alike.
  onselect(text);
  if (!click.modifiers().shift) onclose();
}

ui::Element EmojiPicker(const EmojiPickerProps& p) {
  const auto& st = *p.state;
  // Without `p.custom` the list is empty, and that alone removes the server tab, its tiles and its
  // search hits; nothing below tests the flag again.
  const std::vector<models::CustomEmoji> customs =
      p.custom ? st.chat.custom_emojis.get() : std::vector<models::CustomEmoji>{};
  const std::string address = st.server.active_server.get().value_or("");
  auto query = ui::use_signal(std::string());
  auto tab = ui::use_signal([&] {
    return customs.empty() ? PickerTab{PickerTab::Kind::Category, 0} : PickerTab{PickerTab::Kind::Custom, 0};
  });
  const auto onselect = p.onselect;
  const auto onclose = p.onclose;

  // The stored sticker flag is not enough by itself: without a sticker callback, or with only
  // empty packs, the switch is hidden and the emoji body is drawn even if the flag is still set.
  bool show_switch = false;
  if (p.onsticker)
    for (const auto& pack : st.chat.sticker_packs.get()) show_switch = show_switch || !pack.stickers.empty();
  const bool sticker_mode = show_switch && st.overlays.picker_stickers.get();
  const auto state = p.state;

  std::vector<ui::Element> body;
  if (show_switch) {
    body.push_back(div({cls("picker-mode-switch")},
                       button({cls(sticker_mode ? "picker-mode" : "picker-mode active"),
                               on_click([state](ui::Event&) { state->overlays.picker_stickers.set(false); })},
                              "Emoji"),
                       button({cls(sticker_mode ? "picker-mode active" : "picker-mode"),
                               on_click([state](ui::Event&) { state->overlays.picker_stickers.set(true); })},
                              "Stickers")));
  }
  // A sticker pick always closes the picker (no Shift rule).
  auto onpick = ui::use_callback([onsticker = p.onsticker, onclose](models::Sticker s) {
    if (onsticker) (*onsticker)(std::move(s));
    onclose();
  });
  if (sticker_mode) {
    body.push_back(ui::component(StickerPane, StickerPaneProps{p.state, onpick}));
  } else {
    body.push_back(div({cls("emoji-picker-search")}, common::line_icon("search", 14),
                       input({type("text"), placeholder("Search emoji…"), value(query.get()), autofocus(true),
                              // The attribute alone works once per page, and the backdrop
                              // mounted before takes the focus: this field takes it after.
                              on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
                              on_input([query](ui::Event& e) { query.set(std::string(e.value())); }),
                              // Enter takes the first result, as a click on it would (Shift keeps
                              // the picker open); the query is read now, not as last drawn.
                              passive(on_keydown([query, customs, onselect, onclose](ui::Event& e) {
                                if (e.key() != "Enter") return;
                                if (auto hit = first_hit(query.peek(), customs))
                                  pick(onselect, onclose, *hit, e);
                              }))})));
    // Blank input counts as no query, so typing only spaces keeps the tabs in place.
    const std::string q = lower(trim(query.get()));
    std::vector<ui::Element> grid;
    if (q.empty()) {
      PickerTab shown = tab.get();
      // The tab signal can still name the server tab after the server's emoji are gone. The first
      // category is drawn instead, and the signal itself is left as it was.
      if (customs.empty() && shown.kind == PickerTab::Kind::Custom) shown = {PickerTab::Kind::Category, 0};
      std::vector<ui::Element> tabs;
      if (!customs.empty())
        tabs.push_back(button({cls(shown.kind == PickerTab::Kind::Custom ? "emoji-tab active" : "emoji-tab"),
                               title("This server"), on_click([tab](ui::Event&) {
                                 tab.set({PickerTab::Kind::Custom, 0});
                               })},
                              "⭐"));
      for (std::size_t i = 0; i < emoji_data::CATEGORIES.size(); ++i) {
        const auto& c = emoji_data::CATEGORIES[i];
        const bool active = shown.kind == PickerTab::Kind::Category && shown.index == i;
        tabs.push_back(button({cls(active ? "emoji-tab active" : "emoji-tab"), title(std::string(c.label)),
                               on_click([tab, i](ui::Event&) {
                                 tab.set({PickerTab::Kind::Category, i});
                               })},
                              std::string(c.icon)));
      }
      body.push_back(div({cls("emoji-picker-tabs")}, std::move(tabs)));
      if (shown.kind == PickerTab::Kind::Custom) {
        for (const auto& e : customs) grid.push_back(custom_emoji_tile(address, e, onselect, onclose));
      } else if (shown.index < emoji_data::CATEGORIES.size()) {
        for (const auto& e : emoji_data::CATEGORIES[shown.index].emojis)
          grid.push_back(emoji_tile(e.emoji, onselect, onclose));
      }
    } else {
      // Custom emoji are matched without the outer colons, so ":wave:" finds "wave". They come
      // before the Unicode ones, the order first_hit relies on.
      const std::string_view bare = without_colons(q);
      for (const auto& e : customs)
        if (custom_hit(e, bare)) grid.push_back(custom_emoji_tile(address, e, onselect, onclose));
      for (const auto& c : emoji_data::CATEGORIES)
        for (const auto& e : c.emojis)
          if (unicode_hit(e, q)) grid.push_back(emoji_tile(e.emoji, onselect, onclose));
    }
    body.push_back(div({cls("emoji-picker-grid")}, std::move(grid)));
  }

  // The backdrop is a sibling placed before the picker and gets the same close callback. Clicks
  // inside the picker stop at its outer element, so handlers on elements around it do not see
  // them.
  return ui::fragment(
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{p.state, onclose, true}),
      div({cls("emoji-picker"), style(picker_style(p.x, p.y, p.from_bottom_right)),
           on_click([](ui::Event& e) { e.stop_propagation(); }), on_keydown([onclose](ui::Event& e) {
             if (e.key() == "Escape") onclose();
           })},
          std::move(body)));
}

// Gives the distances from the right and bottom edges that put the picker 8 pixels above the
// input's wrapper. In a window of 1000 by 800, a wrapper with right 980 and top 700 gives 20 and
// 108. The pair is meant for picker_style with `from_bottom_right` set.
rt::Task<std::optional<std::pair<double, double>>> above_input(std::string element_id) {
  const std::string script = "const r = document.getElementById(" + ui::js_literal(element_id) +
                             ")?.closest('.chat-input-wrap')?.getBoundingClientRect();\n        "
                             "return r ? [innerWidth - r.right, innerHeight - r.top + 8] : null;";
  auto answer = co_await ui::eval(script).result();
  // A missing element makes the script return null, which is not an array and so ends here as
  // "none".
  if (!answer || !answer->is_array() || answer->size() != 2) co_return std::nullopt;
  auto x = number((*answer)[0]);
  auto y = number((*answer)[1]);
  if (!x || !y) co_return std::nullopt;
  co_return std::pair(*x, *y);
}

// The third value tells picker_style which edges the numbers are measured from. An element whose
// top is below 430 gets the picker above it, measured from the bottom right; otherwise it opens 8
// pixels under the element. There the left edge stays between 8 and the window width less 328: at
// width 1000, a right edge of 200 gives 8 and one of 1000 gives 672. In a very narrow window the 8
// wins.
rt::Task<std::optional<std::tuple<double, double, bool>>> near_element(std::string element_id) {
  const std::string script = "const r = document.getElementById(" + ui::js_literal(element_id) +
                             ")?.getBoundingClientRect();\n        if (!r) return null;\n        if (r.top > "
                             "430) return [innerWidth - r.right, "
                             "innerHeight - r.top + 8, true];\n        return [Math.max(8, Math.min(r.right "
                             "- 320, innerWidth - 328)), "
                             "r.bottom + 8, false];";
  auto answer = co_await ui::eval(script).result();
  if (!answer || !answer->is_array() || answer->size() != 3 || !(*answer)[2].is_boolean())
    co_return std::nullopt;
  auto x = number((*answer)[0]);
  auto y = number((*answer)[1]);
  if (!x || !y) co_return std::nullopt;
  co_return std::tuple(*x, *y, (*answer)[2].get<bool>());
}

}  // namespace kestrune::components::markup
