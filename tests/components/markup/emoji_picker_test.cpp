// The emoji picker on a headless page: tabs, search, the pick rule, the
// sticker mode and placement.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat_content/emoji_data.hpp"
#include "components/markup/emoji_picker.hpp"
#include "support/screen_fixture.hpp"
#include "ui/hooks.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::markup {
namespace {

using ui::by_class;
using ui::by_tag;

// Mounts the real picker inside a small host whose callbacks write to a shared log, so that a test
// can compare what was picked and whether a close followed. There is no layout here: tests send
// the scroll events a browser would, with sizes worked out from the row or tab pitch, and then
// look at which tiles were built. Two derived fixtures fill the state with thousands of emoji or
// packs before opening the picker. The last tests cover the placement helpers, with a scripted
// answer in place of the page's.
const std::string kParty = "0123abcd-0000-0000-0000-00000000cafe";

namespace emoji_data = kestrune::chat_content::emoji_data;
std::size_t emoji_data_categories() { return emoji_data::CATEGORIES.size(); }
std::size_t category_size(std::size_t i) { return emoji_data::CATEGORIES[i].emojis.size(); }
// The category must not be empty, as front() has no answer for an empty list.
std::string first_of_category(std::size_t i) {
  return std::string(emoji_data::CATEGORIES[i].emojis.front().emoji);
}
std::string last_of_category(std::size_t i) {
  return std::string(emoji_data::CATEGORIES[i].emojis.back().emoji);
}

// Both default to on, so a test names only what it turns off.
struct Options {
  bool custom = true;
  bool stickers = true;
  bool operator==(const Options&) const = default;
};

// The log is compared by pointer, so entries added to it do not make two hosts differ.
struct Host {
  state::AppState state;
  Options options;
  std::shared_ptr<std::vector<std::string>> log;  // "select:<text>", "close", "sticker:<id>"
  bool operator==(const Host&) const = default;
};

// A component of its own because hooks such as use_callback need one to run in. Each callback
// holds a share of the log. With stickers off, the picker gets no sticker callback at all, which
// is not the same as one that does nothing.
ui::Element PickerHost(const Host& h) {
  auto onselect = ui::use_callback([log = h.log](std::string t) { log->push_back("select:" + t); });
  auto onclose = ui::use_callback([log = h.log] { log->push_back("close"); });
  auto onsticker = ui::use_callback([log = h.log](models::Sticker s) { log->push_back("sticker:" + s.id); });
  return ui::component(
      EmojiPicker,
      EmojiPickerProps{
          h.state, 100, 20, onselect, onclose, h.options.custom, false,
          h.options.stickers ? std::optional(ui::Callback<models::Sticker>(onsticker)) : std::nullopt});
}

class EmojiPickerTest : public testing::ScreenTest {
 protected:
  void open(Options o = {}) { mount(ui::component(PickerHost, Host{s, o, log_})); }
  std::vector<std::string> tab_titles() {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("emoji-tab"))) out.push_back(dom_.attr(n, "title").value_or(""));
    return out;
  }
  // Custom emoji are named by their title, such as ":party:"; a tile without a title is named by
  // its text, the glyph. Only tiles built at the moment are listed.
  std::vector<std::string> grid() {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("emoji-btn"), dom_.get(by_class("emoji-picker-grid"))))
      out.push_back(dom_.attr(n, "title").value_or(dom_.text(n)));
    return out;
  }
  void search(const std::string& q) { dom_.input(dom_.get(by_tag("input")), q); }
  // The grid builds the rows near its view: the ends of what it holds are
  // its first tile and, once scrolled to its end, its last one.
  std::pair<std::string, std::string> grid_ends() {
    // Read before the scroll, because scrolling to the end may drop the first rows.
    const std::string first = grid().empty() ? "" : grid().front();
    // The offset lies far beyond any category's height; the picker has to settle on its last rows.
    dom_.fire(dom_.get(by_class("emoji-picker-grid")), ui::EventKind::scroll,
              {.scroll_top = 1e6, .scroll_height = 1e6, .client_height = 260});
    return {first, grid().empty() ? "" : grid().back()};
  }
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(EmojiPickerTest, OpensOnSmileysWithoutCustomEmoji) {
  open();
  EXPECT_EQ(dom_.focused(), dom_.get(by_tag("input"))) << "typing goes to the search, not to the backdrop";
  const auto titles = tab_titles();
  ASSERT_EQ(titles.size(), 9U);
  EXPECT_EQ(titles.front(), "Smileys");
  EXPECT_EQ(grid_ends(), std::pair(first_of_category(0), last_of_category(0)));
  EXPECT_FALSE(shows("picker-mode-switch"));  // no sticker pack
}

TEST_F(EmojiPickerTest, ThisServerTabComesAndGoesWithTheCustomList) {
  s->server.active_server.set("srv");
  s->chat.custom_emojis.set({models::CustomEmoji{kParty, "party", false, std::nullopt, ""}});
  open();
  EXPECT_EQ(tab_titles().front(), "This server");
  EXPECT_EQ(grid(), std::vector<std::string>{":party:"});
  const auto image = dom_.get(by_class("emoji-btn-img"));
  EXPECT_EQ(dom_.attr(image, "src"), "kestrune-media://m/737276/api/v1/emojis/" + kParty + "/image");
  EXPECT_EQ(dom_.attr(image, "loading"), "lazy");
  // The list empties while its tab is the one shown, so the picker has to move to a tab that still
  // exists.
  s->chat.custom_emojis.set({});
  settle();
  EXPECT_EQ(tab_titles().front(), "Smileys");
  EXPECT_EQ(grid_ends(), std::pair(first_of_category(0), last_of_category(0)));
}

TEST_F(EmojiPickerTest, SearchTrimsFoldsAndMatchesKeywordsOrTheGlyph) {
  s->chat.custom_emojis.set({models::CustomEmoji{kParty, "PartyOk", false, std::nullopt, ""}});
  open();
  // Trimmed and lower-cased this is "ok_hand", which "PartyOk" does not contain, so only the glyph
  // is left.
  search("  OK_hand ");
  EXPECT_EQ(grid(), std::vector<std::string>{"\U0001F44C"});
  EXPECT_FALSE(shows("emoji-picker-tabs"));
  search(":ok:");
  EXPECT_EQ(grid(), std::vector<std::string>{":PartyOk:"});  // colons: custom only
  // Nothing remains between the colons, and an empty name matches every custom emoji.
  search("::");
  EXPECT_EQ(grid(), std::vector<std::string>{":PartyOk:"});
  search("\U0001F600");
  EXPECT_EQ(grid(), std::vector<std::string>{"\U0001F600"});
  search("zzzqqq");
  EXPECT_TRUE(grid().empty());
}

TEST_F(EmojiPickerTest, ShiftClickKeepsThePickerOpen) {
  // Without the custom tab the grid opens on the smileys, whose first tile is the one expected
  // below.
  open({.custom = false});
  const auto first = dom_.find_all(by_class("emoji-btn")).front();
  ui::EventData shift;
  shift.modifiers.shift = true;
  dom_.fire(first, ui::EventKind::click, shift);
  EXPECT_EQ(*log_, std::vector<std::string>{"select:\U0001F600"});
  // The host only logs a close and does not unmount the picker, so the same tile can be clicked
  // again.
  dom_.click(first);
  EXPECT_EQ(*log_, (std::vector<std::string>{"select:\U0001F600", "select:\U0001F600", "close"}));
  log_->clear();
  dom_.key_down(dom_.get(by_tag("input")), "Escape");
  EXPECT_EQ(*log_, std::vector<std::string>{"close"});
}

// One picker serves all the cases, so the log is cleared before each. The row for " PARTY " spells
// out its log because the tile is titled ":party:" while the picked text also carries the id.
TEST_F(EmojiPickerTest, EnterInTheSearchPicksTheFirstResult) {
  s->server.active_server.set("srv");
  s->chat.custom_emojis.set({models::CustomEmoji{kParty, "party", false, std::nullopt, ""}});
  struct Case {
    std::string query;
    ui::Modifiers mods;
    std::vector<std::string> log;  // empty: the first tile shown, then "close"
  };
  const std::vector<Case> cases{
      {"ok", {}, {}},
      {"  PARTY ", {}, {"select:<:party:" + kParty + ">", "close"}},  // the server's own come first
      {"😀", {}, {"select:😀", "close"}},
      {"ok", {.shift = true}, {}},  // Shift keeps it open, as with a click
      {"no such emoji", {}, {"<nothing>"}},
      {"   ", {}, {"<nothing>"}},  // no search, no result to take
  };
  open();
  for (const auto& c : cases) {
    log_->clear();
    search(c.query);
    // Read before the key is pressed: the expected pick is the first tile the user sees at that
    // moment.
    const auto shown = grid();
    dom_.key_down(dom_.get(by_tag("input")), "Enter", c.mods);
    std::vector<std::string> want = c.log;
    // For "ok" this becomes a select of the first tile and a close; with Shift held, the select
    // alone.
    if (want.empty()) {
      ASSERT_FALSE(shown.empty()) << c.query;
      want = {"select:" + shown.front()};
      if (!c.mods.shift) want.push_back("close");
    }
    // The marker sets "expects no entry" apart from an empty log, which stands for the first tile.
    if (want == std::vector<std::string>{"<nothing>"}) want.clear();
    EXPECT_EQ(*log_, want) << "query " << c.query;
  }
}

TEST_F(EmojiPickerTest, StickerModeNeedsACallerAndAStickerAndRemembersThePack) {
  s->chat.sticker_packs.set({models::StickerPack{"p1", "One", {}},
                             models::StickerPack{"p2", "Two", {models::Sticker{"s1", "p2", "cat", false}}}});
  // Sticker mode is kept in the shared state and not in the picker, so it is already on when the
  // picker opens.
  s->overlays.picker_stickers.set(true);
  // With no sticker callback the remembered mode is passed over and the emoji grid shows.
  open({.stickers = false});
  EXPECT_FALSE(shows("picker-mode-switch"));
  EXPECT_TRUE(shows("emoji-picker-grid"));
  open();
  ASSERT_TRUE(shows("picker-mode-switch"));
  EXPECT_EQ(dom_.text(dom_.get(by_class("sticker-picker-grid"))),
            "No stickers match.");  // the first pack is empty
  // The search reaches past the pack on show: "cat" is in the second pack while the empty first
  // one is open.
  search(" CAT ");
  dom_.click(dom_.get(by_class("sticker-btn")));
  EXPECT_EQ(*log_, (std::vector<std::string>{"sticker:s1", "close"}));
  // Picking a sticker remembers the pack it belongs to, not the one that was open.
  EXPECT_EQ(s->overlays.picker_sticker_pack.peek(), "p2");
}

// A server with more custom emoji than the picker shows at once.
class EmojiPickerManyCustom : public EmojiPickerTest {
 protected:
  static constexpr int kCount = 20000;
  // Taken from the picker's own row measure, so the scroll offsets follow if that changes.
  static constexpr double kRow = kEmojiGridRows.pitch();
  // Padding to five digits gives each number one spelling of fixed length, so a search for a
  // prefix has a result that can be counted.
  static std::string id_of(int i) { return fmt::format("id-{:05}", i); }
  // The emoji are in the state before open(), so the first build already faces all 20000.
  void SetUp() override {
    s->server.active_server.set("srv");
    std::vector<models::CustomEmoji> all;
    for (int i = 0; i < kCount; ++i)
      all.push_back(models::CustomEmoji{id_of(i), fmt::format("e{:05}", i), false, std::nullopt, ""});
    s->chat.custom_emojis.set(std::move(all));
    open({.custom = true, .stickers = false});
  }
  [[nodiscard]] ui::NodeId scroller() const { return dom_.get(by_class("emoji-picker-grid")); }
  // The page's report of the grid scrolled to `row`.
  void scroll_to_row(int row) {
    dom_.fire(scroller(), ui::EventKind::scroll,
              {.scroll_top = row * kRow,
               .scroll_height = (kCount / static_cast<int>(kEmojiGridRows.columns) + 1) * kRow,
               .client_height = 260});
  }
  // Empty when the tile's row is not built, which is how the tests tell the window of rows from
  // the rest.
  [[nodiscard]] std::optional<ui::NodeId> tile(const std::string& name) const {
    return dom_.find(by_class("emoji-btn") && ui::by_attr("title", ":" + name + ":"));
  }
};

TEST_F(EmojiPickerManyCustom, OpensOnAWindowOfRowsAndScrollingBringsTheRest) {
  const auto built = grid().size();
  EXPECT_GT(built, 0U);
  EXPECT_LT(built, 300U) << "every custom emoji is built";
  EXPECT_LT(dom_.find_all(by_tag("img"), scroller()).size(), 300U) << "every image is requested";
  EXPECT_EQ(grid().front(), ":e00000:");
  EXPECT_FALSE(tile("e14000"));

  // Seven tiles to a row, so row 2000 starts with e14000.
  scroll_to_row(14000 / 7);
  const auto far = tile("e14000");
  ASSERT_TRUE(far);
  // The window moves with the scroll and does not merely grow: the first rows are gone again.
  EXPECT_FALSE(tile("e00000"));
  EXPECT_LT(grid().size(), 300U);
  dom_.click(*far);
  EXPECT_EQ(*log_, (std::vector<std::string>{"select:<:e14000:" + id_of(14000) + ">", "close"}));
}

// The grid opens at its top on the rows of its view alone (260 px, eight
// rows), so that the popup's first frame lays out and fetches no picture
// below it; the page's first report of the view adds a few rows below, not
// a wide margin; a scroll finds the next screen already built.
TEST_F(EmojiPickerManyCustom, OpensOnTheRowsInViewAndAFewMore) {
  // Eight rows in view and at most four more on either side, seven tiles each: 112.
  constexpr std::size_t kMostTiles = (8 + 2 * 4) * 7;
  // Eight full rows are 56 tiles, e00000 to e00055, each with one image.
  EXPECT_EQ(grid().size(), 8U * 7);
  EXPECT_EQ(dom_.find_all(by_tag("img"), scroller()).size(), 8U * 7);
  EXPECT_TRUE(tile("e00055")) << "the view's last row";

  // The page reports the rows in view by their keys (the row numbers).
  const auto report = [&](int first) {
    dom_.fire(scroller(), ui::EventKind::scroll,
              {.scroll_top = first * kRow,
               .scroll_height = (kCount / static_cast<int>(kEmojiGridRows.columns) + 1) * kRow,
               .client_height = 260,
               .first_row = std::to_string(first),
               .last_row = std::to_string(first + 7)});
  };
  report(0);
  // 76 is the last tile of row 10, the third row below a view that ends at row 7.
  EXPECT_TRUE(tile("e00076")) << "the rows just below the view, once it is drawn";
  EXPECT_LE(grid().size(), kMostTiles) << "the first report of the view built more rows";

  report(6);
  // The view now covers rows 6 to 13. Tile 147 opens row 21, so eight rows below the view, a whole
  // screen, have to be built already.
  EXPECT_TRUE(tile(fmt::format("e{:05}", (6 + 8 + 7) * 7))) << "a screen ahead of the scroll";
  EXPECT_LE(grid().size(), 3 * kMostTiles);
}

TEST_F(EmojiPickerManyCustom, SearchShowsItsMatchesFromTheTopAndEnterTakesTheFirst) {
  // Starts far down, so that a search that kept the old offset would not show its matches from the
  // first.
  scroll_to_row(1000);
  search(" E1999 ");
  std::vector<std::string> want;
  // "e1999" fits exactly the ten names e19990 to e19999. e01999 does not count, as its e is
  // followed by a 0.
  for (int i = 19990; i < 20000; ++i) want.push_back(fmt::format(":e{:05}:", i));
  EXPECT_EQ(grid(), want);
  dom_.key_down(dom_.get(by_tag("input")), "Enter");
  EXPECT_EQ(*log_, (std::vector<std::string>{"select:<:e19990:" + id_of(19990) + ">", "close"}));
  search("");
  EXPECT_EQ(grid().front(), ":e00000:") << "the tab shows again from its top";
}

// A server with far more sticker packs than the tab row shows: the row
// builds the tabs near its view, between spacers as wide as the tabs left
// out, and a far tab is there once the row is scrolled to it.
class StickerPaneManyPacks : public EmojiPickerTest {
 protected:
  static constexpr int kPacks = 2000;
  static constexpr double kTab = 30;  // a tab's pitch in the stylesheet
  static std::string name_of(int i) { return fmt::format("Pack {:04}", i); }
  // Each pack holds one sticker with the pack's number, so the sticker shown tells which pack is
  // open.
  void SetUp() override {
    std::vector<models::StickerPack> packs;
    for (int i = 0; i < kPacks; ++i) {
      const std::string id = fmt::format("p{}", i);
      packs.push_back({id,
                       name_of(i),
                       {models::Sticker{fmt::format("s{}", i), id, fmt::format("sticker {}", i), false}}});
    }
    s->chat.sticker_packs.set(std::move(packs));
    s->overlays.picker_stickers.set(true);
    open();
  }
  [[nodiscard]] ui::NodeId row() const { return dom_.get(by_class("emoji-picker-tabs")); }
  void scroll_to_tab(int i) {
    // A view of 304 px at 30 px a tab shows about ten tabs.
    dom_.fire(row(), ui::EventKind::scroll,
              {.scroll_left = i * kTab, .scroll_width = kPacks * kTab, .client_width = 304});
  }
  [[nodiscard]] std::optional<ui::NodeId> tab(int i) const {
    return dom_.find(by_class("emoji-tab") && ui::by_attr("title", name_of(i)));
  }
  // The row's width as laid out: the tabs built and the spacers.
  [[nodiscard]] double row_width() {
    double width = 0;
    for (auto n : dom_.children(row())) {
      const auto style = dom_.attr(n, "style").value_or("");
      // A child without a style is a tab and counts its full pitch. A spacer's width is the number
      // after the last space of its style, to which the 2 px gap is added.
      width += style.empty() ? kTab : std::stod(style.substr(style.rfind(' ') + 1)) + 2;
    }
    // No gap follows the last child. For 2000 tabs the row comes to 60000 - 2 = 59998 px, however
    // many of them are built.
    return width - 2;
  }
};

TEST_F(StickerPaneManyPacks, BuildsTheTabsNearTheViewAndAFarOneOnceScrolledTo) {
  EXPECT_GT(tab_titles().size(), 10U);
  EXPECT_LT(tab_titles().size(), 100U) << "a tab for every pack";
  EXPECT_TRUE(tab(0));
  EXPECT_FALSE(tab(1500));
  EXPECT_EQ(row_width(), kPacks * kTab - 2);

  scroll_to_tab(1500);
  ASSERT_TRUE(tab(1500));
  EXPECT_FALSE(tab(0));
  EXPECT_LT(tab_titles().size(), 100U);
  EXPECT_EQ(row_width(), kPacks * kTab - 2) << "the row keeps its width as the tabs built move";
  dom_.click(*tab(1500));
  EXPECT_EQ(s->overlays.picker_sticker_pack.peek(), "p1500");
  EXPECT_EQ(dom_.attr(dom_.get(by_class("sticker-btn")), "title"), "sticker 1500");
  EXPECT_TRUE(dom_.has_class(*tab(1500), "active"));

  // Ten tabs from 1990 reach exactly to 1999, the last.
  scroll_to_tab(1990);
  EXPECT_TRUE(tab(kPacks - 1)) << "the last tab";
  scroll_to_tab(3);
  EXPECT_TRUE(tab(0));
}

TEST_F(EmojiPickerTest, EnterTakesTheFirstResultOfTheCustomListAsItIsWhenPressed) {
  s->chat.custom_emojis.set({models::CustomEmoji{kParty, "party", false, std::nullopt, ""}});
  open();
  search("party");
  // A push replaces the list after the last frame and before the key.
  s->chat.custom_emojis.set({models::CustomEmoji{"new-id", "partyhat", false, std::nullopt, ""}});
  // Nothing settles between the push and the key, so the handler must read the list as it is now.
  // One that kept the matches of the last frame would log an emoji that is gone.
  dom_.key_down(dom_.get(by_tag("input")), "Enter");
  EXPECT_EQ(*log_, (std::vector<std::string>{"select:<:partyhat:new-id>", "close"}));
}

TEST_F(EmojiPickerTest, TheLargestCategoryOpensOnAWindowAndScrollsToItsEnd) {
  open({.custom = false});
  std::size_t largest = 0;
  for (std::size_t i = 0; i < emoji_data_categories(); ++i)
    if (category_size(i) > category_size(largest)) largest = i;
  // With the custom tab off, tabs and categories share their index.
  dom_.click(dom_.find_all(by_class("emoji-tab"))[largest]);
  const std::size_t count = category_size(largest);
  ASSERT_GT(count, 300U);
  EXPECT_LT(grid().size(), count);
  // Rounds up to whole rows: 302 emoji give 308 / 7 = 44.
  const auto rows = static_cast<double>((count + 6) / 7);
  dom_.fire(dom_.get(by_class("emoji-picker-grid")), ui::EventKind::scroll,
            {.scroll_top = rows * 36, .scroll_height = rows * 36, .client_height = 260});
  // The reported offset equals the full height, past the last row, and the last tile still has to
  // be there.
  EXPECT_EQ(grid().back(), last_of_category(largest));
}

TEST_F(EmojiPickerTest, APackOfThousandsOfStickersShowsAWindowAndSearchFindsAcrossIt) {
  std::vector<models::Sticker> many;
  for (int i = 0; i < 5000; ++i)
    many.push_back(models::Sticker{fmt::format("s{}", i), "p1", fmt::format("Cat {:04}", i), false});
  s->chat.sticker_packs.set({models::StickerPack{"p1", "Cats", std::move(many)}});
  s->overlays.picker_stickers.set(true);
  open();
  const auto pane = dom_.get(by_class("sticker-picker-grid"));
  const auto built = dom_.find_all(by_class("sticker-btn"), pane).size();
  EXPECT_GT(built, 0U);
  EXPECT_LT(built, 200U) << "every sticker is built";
  // Four stickers to a row of 72 px: 5000 stickers make 1250 rows, and row 1000 starts with number
  // 4000.
  dom_.fire(pane, ui::EventKind::scroll,
            {.scroll_top = 1000 * 72.0, .scroll_height = 1250 * 72.0, .client_height = 260});
  ASSERT_TRUE(dom_.find(by_class("sticker-btn") && ui::by_attr("title", "Cat 4000")));
  search("cat 4999");
  const auto found = dom_.find_all(by_class("sticker-btn"));
  ASSERT_EQ(found.size(), 1U);
  dom_.click(found.front());
  EXPECT_EQ(*log_, (std::vector<std::string>{"sticker:s4999", "close"}));
}

// Whole numbers are written without decimals. In the bottom-right form the two values are
// distances from those edges, and the maximum width keeps 8 px free at the left.
TEST(PickerStyle, ShortestNumbersAndTheBottomRightForm) {
  EXPECT_EQ(picker_style(300, 80.5, false), "left: 300px; top: 80.5px;");
  EXPECT_EQ(picker_style(100, 12, true), "right: 100px; bottom: 12px; max-width: calc(100vw - 100px - 8px);");
  EXPECT_EQ(css_number(0.1), "0.1");
}

// Shared by the test and the task it waits for. An empty optional means no answer was stored, and
// done is set last, once both calls have returned.
struct Placed {
  std::optional<std::pair<double, double>> above;
  std::optional<std::tuple<double, double, bool>> near;
  bool done = false;
};

// The pointer is taken by value so that the coroutine holds the result for as long as it is
// suspended; a reference could dangle after the first wait. The quote in the id makes the helpers
// escape it.
rt::Task<void> place(std::shared_ptr<Placed> out) {
  out->above = co_await above_input("a\"b");
  out->near = co_await near_element("a\"b");
  out->done = true;
}

// Exists only to start the task from inside a component, where use_future can run.
ui::Element Probe(const std::shared_ptr<Placed>& out) {
  ui::use_future([out] { return place(out); });
  return ui::html::div({});
}

TEST_F(EmojiPickerTest, PlacementReadsThePageAnswer) {
  // One handler answers both helpers. It tells them apart by the class name in the script and
  // gives above_input two numbers, near_element two numbers and a flag.
  dom_.on_script("getBoundingClientRect", [](ui::PageScript& sc) {
    EXPECT_NE(sc.script().find("\"a\\\"b\""), std::string::npos);  // the id as a JSON string
    sc.finish(sc.script().find("chat-input-wrap") != std::string::npos ? ui::Json::array({10, 20.5})
                                                                       : ui::Json::array({8, 40, false}));
  });
  auto placed = std::make_shared<Placed>();
  mount(ui::component(Probe, placed));
  // Each answer may need a few rounds to get back to the task. The limit of 50 ends a task that
  // never finishes, and the checks below then fail on an empty optional.
  for (int i = 0; i < 50 && !placed->done; ++i) settle();
  EXPECT_EQ(placed->above, std::pair(10.0, 20.5));
  EXPECT_EQ(placed->near, std::tuple(8.0, 40.0, false));
}

}  // namespace
}  // namespace kestrune::components::markup
