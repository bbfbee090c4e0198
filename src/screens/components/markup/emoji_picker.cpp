#include "components/markup/emoji_picker.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "api/media_proxy.hpp"
#include "base/unicode_text.hpp"
#include "chat_content/emoji_data.hpp"
#include "chat_content/links.hpp"
#include "components/common/focus.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/list_version.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/markup/sticker_pane.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::markup {

namespace emoji_data = kestrune::chat_content::emoji_data;
using namespace ui::html;

namespace {

// The grid's rows (the picker's fixed width holds kEmojiGridRows.columns).
constexpr std::size_t kEmojiColumns = kEmojiGridRows.columns;
// Rows the grid shows before the page reports its height: the picker's
// fixed height less its search field and tabs.
constexpr double kEmojiGridHeight = 260;
// Rows built beyond the view: a few on either side, and a screen ahead in
// the direction of a scroll. The grid opens at its top, so a wide margin
// would only build (and fetch the pictures of) rows nobody sees yet.
constexpr std::size_t kEmojiOverscan = 4;
constexpr double kEmojiAheadScreens = 1;

// One version of the open server's custom emoji (see common/list_version.hpp).
using CustomIndex = common::ListVersion<models::CustomEmoji>;

// What one grid shows: custom emoji (by position in their version), then
// Unicode entries.
struct GridCells {
  std::shared_ptr<const CustomIndex> customs;
  common::Positions custom;
  std::vector<const emoji_data::CategoryEmoji*> unicode;
  [[nodiscard]] std::size_t size() const { return custom.size() + unicode.size(); }
};

// A search (trimmed, lower-cased) finds custom emoji by name, with the colons
// at its ends dropped, and Unicode entries by keyword or by the glyph itself.
std::string_view without_colons(std::string_view q) {
  while (!q.empty() && q.front() == ':') q.remove_prefix(1);
  while (!q.empty() && q.back() == ':') q.remove_suffix(1);
  return q;
}
bool unicode_hit(const emoji_data::CategoryEmoji& e, std::string_view q) {
  return e.emoji == q || std::ranges::any_of(e.keywords, [&](std::string_view k) {
           return k.find(q) != std::string_view::npos;
         });
}

// The picker's memo: the versions of the custom list (made when the list
// changes, not when the picker renders or opens), and the cells of the view
// last shown over the latest one ("tab:*", "tab:<category>" or "q:<query>").
struct PickerMemo {
  ui::Memo<std::shared_ptr<const CustomIndex>> versions;
  std::shared_ptr<const CustomIndex> customs;
  std::string view;
  std::shared_ptr<const GridCells> cells;

  explicit PickerMemo(const state::AppState& state)
      : versions(common::list_versions<models::CustomEmoji>(
            [state] { return &state->chat.custom_emojis.read(); })) {}

  // The custom emoji offered: the open server's latest version (a tracked
  // read), or none.
  void follow(bool custom) {
    static const std::vector<models::CustomEmoji> kNone;
    static const auto kNoVersion = std::make_shared<const CustomIndex>(kNone);
    const auto& now = custom ? versions.read() : kNoVersion;
    if (now == customs) return;
    customs = now;
    cells.reset();
  }

  // The cells of a tab (`query` empty) or of a search.
  const std::shared_ptr<const GridCells>& shown(const PickerTab& tab, const std::string& query) {
    std::string key = !query.empty()                        ? "q:" + query
                      : tab.kind == PickerTab::Kind::Custom ? std::string("tab:*")
                                                            : "tab:" + std::to_string(tab.index);
    if (cells && key == view) return cells;
    auto out = std::make_shared<GridCells>();
    out->customs = customs;
    const auto& all = customs->items;
    if (!query.empty()) {
      const std::string_view bare = without_colons(query);
      const auto& names = customs->folded(common::lowered_names<models::CustomEmoji>);
      std::vector<std::size_t> found;
      for (std::size_t i = 0; i < all.size(); ++i)
        if (names[i].find(bare) != std::string::npos) found.push_back(i);
      out->custom = common::Positions::listed(std::move(found));
      for (const auto& c : emoji_data::CATEGORIES)
        for (const auto& e : c.emojis)
          if (unicode_hit(e, query)) out->unicode.push_back(&e);
    } else if (tab.kind == PickerTab::Kind::Custom) {
      out->custom = common::Positions::every(all.size());
    } else if (tab.index < emoji_data::CATEGORIES.size()) {
      for (const auto& e : emoji_data::CATEGORIES[tab.index].emojis) out->unicode.push_back(&e);
    }
    view = std::move(key);
    cells = std::move(out);
    return cells;
  }
};

// The query as the search compares it.
std::string normalised(std::string_view query) { return base::unicode::lower(base::unicode::trim(query)); }

// The tab shown: the stored one, or the first category while there are no
// custom emoji (the stored tab stays, for when they come back).
PickerTab resolved_tab(PickerTab stored, const CustomIndex& customs) {
  if (customs.items.empty() && stored.kind == PickerTab::Kind::Custom) return {PickerTab::Kind::Category, 0};
  return stored;
}

// What a cell picks: the custom token or the emoji.
std::string cell_text(const GridCells& cells, std::size_t i) {
  if (i < cells.custom.size()) {
    const auto& e = cells.customs->items[cells.custom[i]];
    return "<:" + e.name + ":" + e.id + ">";
  }
  return std::string(cells.unicode[i - cells.custom.size()]->emoji);
}

// The custom emoji button of one server emoji.
ui::Element custom_emoji_tile(const std::string& address, const models::CustomEmoji& e,
                              const ui::Callback<std::string>& onselect, const ui::Callback<>& onclose) {
  const std::string label = ":" + e.name + ":";
  const std::string url = api::media_proxy::media_url(
      address, "/api/v1/emojis/" + kestrune::chat_content::links::path_segment(e.id) + "/image");
  return button(
      {cls("emoji-btn"), common::cleaned_text(), title(label),
       on_click([onselect, onclose, token = "<:" + e.name + ":" + e.id + ">"](ui::Event& ev) {
         pick(onselect, onclose, token, ev);
       })},
      img({cls("emoji-btn-img"), src(url), alt(label), attr("loading", "lazy"), attr("draggable", "false")}));
}

ui::Element emoji_tile(std::string_view emoji, const ui::Callback<std::string>& onselect,
                       const ui::Callback<>& onclose) {
  return button({cls("emoji-btn"), on_click([onselect, onclose, text = std::string(emoji)](ui::Event& ev) {
                   pick(onselect, onclose, text, ev);
                 })},
                std::string(emoji));
}

struct EmojiGridProps {
  std::shared_ptr<const GridCells> cells;
  std::string address;
  ui::Callback<std::string> onselect;
  ui::Callback<> onclose;
  bool operator==(const EmojiGridProps&) const = default;
};

// The grid in rows of seven, only the rows in and near the view built: a
// server may hold thousands of custom emoji, and an image is fetched only
// once its row is on the page.
ui::Element EmojiGrid(const EmojiGridProps& p) {
  const GridCells& cells = *p.cells;
  const std::size_t rows = (cells.size() + kEmojiColumns - 1) / kEmojiColumns;
  const auto list = ui::use_virtual_list({.count = rows,
                                          .row_height = kEmojiGridRows.pitch(),
                                          .overscan = kEmojiOverscan,
                                          .ahead_screens = kEmojiAheadScreens,
                                          .initial_height = kEmojiGridHeight,
                                          .first_frame_in_view = true},
                                         [](std::size_t i) { return std::to_string(i); });
  return list.view({cls("emoji-picker-grid"), style(kEmojiGridRows.style())}, [&](std::size_t row) {
    std::vector<ui::Element> tiles;
    const std::size_t end = std::min(cells.size(), (row + 1) * kEmojiColumns);
    for (std::size_t i = row * kEmojiColumns; i < end; ++i) {
      if (i < cells.custom.size())
        tiles.push_back(
            custom_emoji_tile(p.address, cells.customs->items[cells.custom[i]], p.onselect, p.onclose));
      else
        tiles.push_back(emoji_tile(cells.unicode[i - cells.custom.size()]->emoji, p.onselect, p.onclose));
    }
    return div({cls("emoji-grid-row")}, std::move(tiles));
  });
}

[[nodiscard]] std::optional<double> number(const ui::Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

}  // namespace

std::string css_number(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  // Shortest fixed form that reads back exactly.
  std::string s(buf, end);
  for (int precision = 0; precision <= 17; ++precision) {
    auto [e2, ec2] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    if (ec2 != std::errc{}) break;
    double back = 0;
    std::from_chars(buf, e2, back);
    if (back == v) return std::string(buf, e2);
  }
  return s;
}

std::string PickerGridRows::style() const {
  return "--grid-columns: " + std::to_string(columns) + "; --row-height: " + css_number(row_height) +
         "px; --row-gap: " + css_number(gap) + "px;";
}

std::string picker_style(double x, double y, bool from_bottom_right) {
  const std::string sx = css_number(x);
  const std::string sy = css_number(y);
  if (from_bottom_right)
    return "right: " + sx + "px; bottom: " + sy + "px; max-width: calc(100vw - " + sx + "px - 8px);";
  return "left: " + sx + "px; top: " + sy + "px;";
}

void pick(const ui::Callback<std::string>& onselect, const ui::Callback<>& onclose, const std::string& text,
          const ui::Event& click) {
  onselect(text);
  if (!click.modifiers().shift) onclose();
}

ui::Element EmojiPicker(const EmojiPickerProps& p) {
  const auto& st = *p.state;
  const bool custom = p.custom;
  auto& memo = ui::use_hook([&] { return std::make_shared<PickerMemo>(p.state); });
  memo->follow(custom);
  const std::string address = st.server.active_server.get().value_or("");
  auto query = ui::use_signal(std::string());
  auto tab = ui::use_signal([&] {
    return memo->customs->items.empty() ? PickerTab{PickerTab::Kind::Category, 0}
                                        : PickerTab{PickerTab::Kind::Custom, 0};
  });
  const auto onselect = p.onselect;
  const auto onclose = p.onclose;

  bool show_switch = false;
  if (p.onsticker)
    for (const auto& pack : st.chat.sticker_packs.read()) show_switch = show_switch || !pack.stickers.empty();
  const bool sticker_mode = show_switch && st.overlays.picker_stickers.get();
  const auto state = p.state;

  std::vector<ui::Element> body;
  if (show_switch) {
    body.push_back(div({cls("picker-mode-switch")},
                       button({cls(sticker_mode ? "picker-mode" : "picker-mode active"),
                               on_click([state](ui::Event&) { state->overlays.show_sticker_mode(false); })},
                              "Emoji"),
                       button({cls(sticker_mode ? "picker-mode active" : "picker-mode"),
                               on_click([state](ui::Event&) { state->overlays.show_sticker_mode(true); })},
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
    body.push_back(
        div({cls("emoji-picker-search")}, common::line_icon("search", 14),
            input({type("text"), placeholder("Search emoji…"), value(query.get()), autofocus(true),
                   // The attribute alone works once per page, and the backdrop
                   // mounted before takes the focus: this field takes it after.
                   on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
                   on_input([query](ui::Event& e) { query.set(std::string(e.value())); }),
                   // Enter takes the first result, as a click on it would (Shift keeps
                   // the picker open); the query and the custom list are read now,
                   // not as last drawn.
                   passive(on_keydown([custom, memo = memo, query, tab, onselect, onclose](ui::Event& e) {
                     if (e.key() != "Enter") return;
                     const std::string q = normalised(query.peek());
                     if (q.empty()) return;
                     memo->follow(custom);
                     const auto& cells = *memo->shown(tab.peek(), q);
                     if (cells.size() > 0) pick(onselect, onclose, cell_text(cells, 0), e);
                   }))})));
    const std::string q = normalised(query.get());
    const PickerTab shown = resolved_tab(tab.get(), *memo->customs);
    if (q.empty()) {
      std::vector<ui::Element> tabs;
      if (!memo->customs->items.empty())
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
    }
    // Another tab or search shows its own grid, from its top.
    const auto& cells = memo->shown(shown, q);
    body.push_back(
        ui::component(EmojiGrid, EmojiGridProps{cells, address, onselect, onclose}).with_key(memo->view));
  }

  return ui::fragment(
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{p.state, onclose, true}),
      div({cls("emoji-picker"), style(picker_style(p.x, p.y, p.from_bottom_right)),
           on_click([](ui::Event& e) { e.stop_propagation(); }), on_keydown([onclose](ui::Event& e) {
             if (e.key() == "Escape") onclose();
           })},
          std::move(body)));
}

rt::Task<std::optional<std::pair<double, double>>> above_input(std::string element_id) {
  const std::string script = "const r = document.getElementById(" + ui::js_literal(element_id) +
                             ")?.closest('.chat-input-wrap')?.getBoundingClientRect();\n        "
                             "return r ? [innerWidth - r.right, innerHeight - r.top + 8] : null;";
  auto answer = co_await ui::eval(script).result();
  if (!answer || !answer->is_array() || answer->size() != 2) co_return std::nullopt;
  auto x = number((*answer)[0]);
  auto y = number((*answer)[1]);
  if (!x || !y) co_return std::nullopt;
  co_return std::pair(*x, *y);
}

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
