// The channel list of a large server: the rows in drawing order, only the
// rows in view on the page, scrolling, folding and voice members far down,
// and names far longer than a row.
#include <fmt/format.h>

#include "components/channels/list_rows.hpp"
#include "panel_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::channels::list_rows;
using components::channels::ListRow;
using ui::by_class;
using ui::by_text;
using ui::EventKind;

TEST(ListRows, PutUncategorisedFirstThenEachHeaderWithItsChannelsUnlessFolded) {
  const std::vector<models::Channel> channels = {
      channel("a", "text", "k2"),  channel("b"), channel("c", "text", "gone"),
      channel("d", "voice", "k1"), channel("e"), channel("f", "text", "k1")};
  const std::vector<models::Category> categories = {category("k1"), category("k2"), category("k3")};
  using K = ListRow::Kind;
  EXPECT_EQ(list_rows(channels, categories, {}), (std::vector<ListRow>{{K::Channel, 1},
                                                                       {K::Channel, 4},
                                                                       {K::Category, 0},
                                                                       {K::Channel, 3},
                                                                       {K::Channel, 5},
                                                                       {K::Category, 1},
                                                                       {K::Channel, 0},
                                                                       {K::Category, 2}}));
  EXPECT_EQ(list_rows(channels, categories, {"k1", "k3", "gone"}), (std::vector<ListRow>{{K::Channel, 1},
                                                                                         {K::Channel, 4},
                                                                                         {K::Category, 0},
                                                                                         {K::Category, 1},
                                                                                         {K::Channel, 0},
                                                                                         {K::Category, 2}}))
      << "a folded category keeps its header only";
  EXPECT_TRUE(list_rows({}, {}, {}).empty());
}

// 100 categories of 11 channels each, none uncategorised: category n's
// header is row 12 n. The last channel of category 60 is a voice channel
// with two members.
class LongList : public PanelTest {
 protected:
  static constexpr int kCategories = 100;
  static constexpr int kPerCategory = 11;
  static constexpr double kRow = 32;  // the list's estimate of a row's height
  void SetUp() override {
    sign_in("admin");
    std::vector<models::Category> groups;
    std::vector<models::Channel> channels;
    for (int k = 0; k < kCategories; ++k) {
      groups.push_back(category(fmt::format("k{}", k), k));
      for (int i = 0; i < kPerCategory; ++i) {
        const bool voice = k == 60 && i == kPerCategory - 1;
        channels.push_back(
            channel(fmt::format("{}-{}", k, i), voice ? "voice" : "text", fmt::format("k{}", k)));
      }
    }
    s()->chat.categories.set(std::move(groups));
    s()->chat.channels.set(std::move(channels));
    s()->members.online_users.set({member("x", "60-10"), member("y", "60-10"), member("z")});
    mount();
  }
  [[nodiscard]] bool listed(const std::string& id) const {
    return dom_.find(by_class("channel-name") && by_text("name-" + id)).has_value();
  }
  [[nodiscard]] std::optional<ui::NodeId> header(int k) const {
    const auto name = dom_.find(by_class("category-name") && by_text(fmt::format("cat-k{}", k)));
    if (!name) return std::nullopt;
    return dom_.parent(*name);
  }
  // The page's report of the list scrolled to `row`, no row element in view
  // yet (a drag of the scroll bar).
  void scroll_to_row(int row) {
    dom_.fire(dom_.get(by_class("channel-list")), EventKind::scroll,
              {.scroll_top = row * kRow,
               .scroll_height = kCategories * (kPerCategory + 1) * kRow,
               .client_height = 600});
    settle();
  }
};

TEST_F(LongList, HoldsOnlyTheRowsInViewAndScrollsToTheRest) {
  const auto built = dom_.find_all(by_class("channel-btn")).size();
  EXPECT_GT(built, 10u);
  EXPECT_LT(built, 100u) << "every channel of the list is on the page";
  EXPECT_TRUE(listed("0-0"));
  EXPECT_FALSE(listed("99-10"));

  scroll_to_row(60 * 12 + 5);
  EXPECT_TRUE(header(60));
  EXPECT_TRUE(listed("60-10"));
  EXPECT_FALSE(listed("0-0"));
  EXPECT_LT(dom_.find_all(by_class("channel-btn")).size(), 100u);
  // The voice channel far down lists its members under its row.
  const auto members = dom_.find_all(by_class("voice-member"), dom_.parent(row("60-10")));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(dom_.text(dom_.get(by_class("voice-member-name"), members[1])), "user-y");

  scroll_to_row(99 * 12 + 11);
  EXPECT_TRUE(listed("99-10"));
  EXPECT_FALSE(header(60));
}

TEST_F(LongList, FoldingFarDownHidesThatGroupOnlyAndTheNextGroupsMoveUp) {
  scroll_to_row(40 * 12);
  ASSERT_TRUE(header(40));
  dom_.click(*header(40));
  for (int i = 0; i < kPerCategory; ++i) EXPECT_FALSE(listed(fmt::format("40-{}", i))) << i;
  EXPECT_TRUE(dom_.find(ui::by_attr("data-icon", "chevron-right"), *header(40)));
  EXPECT_TRUE(listed("39-10")) << "the group above stays";
  EXPECT_TRUE(listed("41-0")) << "the next group follows the folded header";
  EXPECT_TRUE(header(42));

  dom_.click(*header(40));
  EXPECT_TRUE(listed("40-0"));
  EXPECT_TRUE(listed("40-10"));
}

// A row hands the page at most 200 code points of its name, then "…": the
// page would otherwise lay out all 10,000 characters of each name only to
// cut them at the row's end. Counted in code points, not bytes.
class LongNames : public PanelTest {};

TEST_F(LongNames, ARowShowsTheHeadOfANameFarLongerThanItself) {
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    std::string shown;
  } const cases[] = {
      {repeat("n", 10000), repeat("n", 200) + "\u2026"},
      {repeat("\u00e9", 10000), repeat("\u00e9", 200) + "\u2026"},
      {repeat("\U0001F600", 201), repeat("\U0001F600", 200) + "\u2026"},
      {repeat("n", 200), repeat("n", 200)},
      {"general", "general"},
  };
  sign_in();
  std::vector<models::Channel> channels;
  std::vector<models::Category> groups;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto c = channel(fmt::format("c{}", i));
    c.name = cases[i].name;
    channels.push_back(std::move(c));
    auto g = category(fmt::format("k{}", i), static_cast<std::int64_t>(i));
    g.name = cases[i].name;
    groups.push_back(std::move(g));
  }
  s()->chat.channels.set(std::move(channels));
  s()->chat.categories.set(std::move(groups));
  mount();
  const auto names = dom_.find_all(by_class("channel-name"));
  const auto headers = dom_.find_all(by_class("category-name"));
  ASSERT_EQ(names.size(), std::size(cases));
  ASSERT_EQ(headers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(dom_.text(names[i]), cases[i].shown);
    EXPECT_EQ(dom_.text(headers[i]), cases[i].shown);
  }
}

}  // namespace
}  // namespace kestrune::testing
