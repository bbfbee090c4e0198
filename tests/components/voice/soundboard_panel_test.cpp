// The soundboard panel as a whole: where its clips and manage right come
// from, the search and the empty hints, the volume row, the flash of a
// played clip, where the menus and the emoji picker open, the published
// rectangle and the ways it closes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "soundboard_fixture.hpp"
#include "support/allocation_count.hpp"
#include "support/outside_names.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

class SoundboardPanelTest : public SoundboardTest {
 protected:
  void SetUp() override {
    sign_in();
    s->voice.soundboard_clips.set({server_clip("k1", "Airhorn", "📯"), server_clip("k2", "Drum roll", "🥁"),
                                   server_clip("k3", "Sad trombone", "🎺")});
  }
};

TEST_F(SoundboardPanelTest, OpenServerClipsShowWithoutARequestAndManageFollowsThePermission) {
  serve();
  join_voice(open_.address());
  s->members.my_permissions.set({"send_messages"});
  mount_panel();
  EXPECT_EQ(tile_names(), (std::vector<std::string>{"Airhorn", "Drum roll", "Sad trombone"}));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("soundboard-emoji"), tile("Airhorn"))), "📯");
  EXPECT_EQ(dom_.attr(tile("Drum roll"), "title"), "Drum roll");
  EXPECT_FALSE(dom_.find(ui::by_attr("title", "Add clip")));
  right_click(tile("Airhorn"), 5, 5);
  EXPECT_FALSE(dom_.find(ui::by_text("Edit Clip")));
  EXPECT_FALSE(dom_.find(ui::by_text("Delete Clip")));
  EXPECT_TRUE(dom_.find(ui::by_text("Add to Favorites")));  // favourites need no right

  dom_.click(dom_.get(ui::by_class("context-backdrop"), dom_.get(ui::by_class("soundboard-menu-layer"))));
  s->members.my_permissions.set({"manage_soundboard"});
  settle();
  EXPECT_TRUE(dom_.find(ui::by_attr("title", "Add clip")));
  right_click(tile("Airhorn"), 5, 5);
  EXPECT_TRUE(dom_.find(ui::by_text("Edit Clip")));
  EXPECT_TRUE(dom_.find(ui::by_class("danger") && ui::by_text("Delete Clip")));
  EXPECT_TRUE(open_.requests().empty());
}

TEST_F(SoundboardPanelTest, SearchFiltersByTrimmedLowerCasedNameOnly) {
  s->voice.soundboard_clips.set({server_clip("k1", "Airhorn", "📯"), server_clip("k2", "Fanfare", "air")});
  mount_panel();
  const auto box = input_placeholder("Search clips…");
  struct Case {
    const char* typed;
    std::vector<std::string> shown;
    std::optional<std::string> hint;
  } cases[] = {
      {"  AIR ", {"Airhorn"}, std::nullopt},  // the emoji "air" of Fanfare is not searched
      {"fan", {"Fanfare"}, std::nullopt},
      {"zzz", {}, "No matching clips."},
      {"   ", {"Airhorn", "Fanfare"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dom_.input(box, c.typed);
    EXPECT_EQ(tile_names(), c.shown);
    EXPECT_EQ(hint(), c.hint);
  }
  // Clear empties the box and puts the focus back into it.
  dom_.input(box, "air");
  dom_.click(button_titled("Clear"));
  EXPECT_EQ(dom_.value(box), "");
  EXPECT_FALSE(dom_.find(ui::by_attr("title", "Clear")));
  const auto scripts = dom_.scripts();
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back()->script(), "document.querySelector('.soundboard-search input')?.focus();");
  // With a query nothing matches on any tab.
  dom_.input(box, "zzz");
  dom_.click(button_text("Favorites"));
  EXPECT_EQ(hint(), "No matching clips.");
}

TEST_F(SoundboardPanelTest, EmptyHintsFollowTheView) {
  mount_panel();
  dom_.click(button_text("Favorites"));
  EXPECT_EQ(hint(), "No favorites yet — right-click a clip to add one.");
  EXPECT_TRUE(tile_names().empty());
  dom_.click(button_titled("New category"));
  dom_.input(input_placeholder("New category name"), "Loud");
  dom_.key_down(input_placeholder("New category name"), "Enter");
  EXPECT_EQ(hint(), "Empty category — right-click a clip to add it.");
  s->voice.soundboard_clips.set({});
  dom_.click(button_text("All"));
  EXPECT_EQ(hint(), "No clips yet.");
}

TEST_F(SoundboardPanelTest, VolumeRowShowsThePercentAndTheFill) {
  struct Case {
    float volume;
    const char* value;
    const char* label;
    const char* fill;
  } cases[] = {
      {0.35f, "35", "35%", "--fill: 17.5%"},
      {2.0f, "200", "200%", "--fill: 100%"},
      {1.05f, "105", "105%", "--fill: 52.499996%"},
      {0.0f, "0", "0%", "--fill: 0%"},
  };
  mount_panel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    s->voice.soundboard_volume.set(c.volume);
    settle();
    const auto slider = dom_.get(ui::by_attr("type", "range"));
    EXPECT_EQ(dom_.attr(slider, "value"), c.value);
    EXPECT_EQ(dom_.attr(slider, "min"), "0");
    EXPECT_EQ(dom_.attr(slider, "max"), "200");
    EXPECT_EQ(dom_.attr(slider, "step"), "5");
    EXPECT_EQ(dom_.attr(slider, "style"), c.fill);
    EXPECT_EQ(dom_.text(dom_.get(ui::by_class("volume-value"))), c.label);
  }
}

TEST_F(SoundboardPanelTest, APlayedClipFlashesForSevenHundredMilliseconds) {
  join_voice(open_.address(), "v1");
  mount_panel();
  const auto played = [&](const std::string& clip, const std::string& channel) {
    push("soundboard_played",
         {{"clip", nlohmann::json::parse(json::to_string(server_clip(clip, clip)))},
          {"channel_id", channel},
          {"played_by", "Ann"},
          {"played_by_id", "u1"},
          {"duration_ms", 3000}},
         open_.address());
  };
  played("k2", "v1");
  EXPECT_EQ(cls_of(tile("Drum roll")), "soundboard-tile flashing");
  EXPECT_EQ(cls_of(tile("Airhorn")), "soundboard-tile");
  clock_->advance(699ms);
  EXPECT_EQ(cls_of(tile("Drum roll")), "soundboard-tile flashing");
  clock_->advance(1ms);
  EXPECT_EQ(cls_of(tile("Drum roll")), "soundboard-tile");
  played("k1", "elsewhere");  // not the user's voice channel
  EXPECT_EQ(cls_of(tile("Airhorn")), "soundboard-tile");
}

TEST_F(SoundboardPanelTest, PushesOfTheOpenServerKeepTheGridCurrent) {
  mount_panel();
  const auto clip = [](const std::string& id, const std::string& name) {
    return nlohmann::json::parse(json::to_string(server_clip(id, name)));
  };
  push("soundboard_created", clip("k4", "Rimshot"), open_.address());
  push("soundboard_created", clip("k1", "Again"), open_.address());  // known id: no second tile
  push("soundboard_updated", clip("k2", "Drums"), open_.address());
  push("soundboard_deleted", {{"id", "k3"}}, open_.address());
  push("soundboard_created", clip("k9", "Elsewhere"), other_.address());  // not the open server
  EXPECT_EQ(tile_names(), (std::vector<std::string>{"Airhorn", "Drums", "Rimshot"}));
}

TEST_F(SoundboardPanelTest, MenusOpenAtThePointerUnclampedAndThePickerAboveTheClick) {
  s->members.my_permissions.set({"manage_soundboard"});
  mount_panel();
  struct Case {
    double x, y;
    const char* style;
  } cases[] = {{1200, 640, "left: 1200px; top: 640px;"}, {10.5, 20, "left: 10.5px; top: 20px;"}};
  for (const auto& c : cases) {
    right_click(tile("Airhorn"), c.x, c.y);
    EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("context-menu")), "style"), c.style);
    // The menu's own backdrop closes it; the panel stays.
    dom_.click(dom_.get(ui::by_class("context-backdrop"), dom_.get(ui::by_class("soundboard-menu-layer"))));
    EXPECT_FALSE(dom_.find(ui::by_class("context-menu")));
    EXPECT_TRUE(shows("soundboard-panel"));
  }
  dom_.click(button_titled("New category"));
  dom_.input(input_placeholder("New category name"), "Loud");
  dom_.click(button_titled("Save"));
  right_click(button_text("Loud"), 300, 400);
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("context-menu")), "style"), "left: 300px; top: 400px;");
  EXPECT_TRUE(dom_.find(ui::by_text("Rename Category")));
  EXPECT_TRUE(dom_.find(ui::by_class("danger") && ui::by_text("Delete Category")));
  dom_.key_down(dom_.get(ui::by_class("context-backdrop"), dom_.get(ui::by_class("soundboard-menu-layer"))),
                "Escape");
  EXPECT_FALSE(dom_.find(ui::by_class("context-menu")));

  dom_.click(button_titled("Add clip"));
  click_at(button_titled("Choose emoji"), 100, 500);
  const auto picker = dom_.get(ui::by_class("emoji-picker"));
  EXPECT_EQ(dom_.attr(picker, "style"), "left: 110px; top: 150px;");
}

TEST_F(SoundboardPanelTest, PublishesItsRectangleWhileOpenAndClosesThroughItsBackdrop) {
  mount_panel();
  ASSERT_TRUE(until([&] { return s->overlays.soundboard_panel_rect.peek().has_value(); }));
  // A click inside the panel stays there; the card around it never sees it.
  dom_.click(dom_.get(ui::by_class("soundboard-grid")));
  dom_.click(button_text("Favorites"));
  EXPECT_EQ(card_clicks_.peek(), 0);
  EXPECT_EQ(closes_.peek(), 0);

  struct Dismiss {
    const char* how;
  } ways[] = {{"click"}, {"right-click"}, {"Escape"}, {"Escape on a tile"}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    open_panel_.set(true);
    settle();
    const int before = closes_.peek();
    const auto backdrop = dom_.child_elements(dom_.get(ui::by_class("voice-status-card"))).at(0);
    ASSERT_TRUE(dom_.has_class(backdrop, "context-backdrop"));
    if (std::string(way.how) == "click")
      dom_.click(backdrop);
    else if (std::string(way.how) == "right-click")
      right_click(backdrop, 1, 1);
    else if (std::string(way.how) == "Escape")
      dom_.key_down(backdrop, "Escape");
    else  // a clicked tile holds the focus, not the backdrop
      dom_.key_down(dom_.get(ui::by_class("soundboard-tile")), "Escape");
    EXPECT_EQ(closes_.peek(), before + 1);
    EXPECT_FALSE(shows("soundboard-panel"));
    EXPECT_FALSE(s->overlays.soundboard_panel_rect.peek());
  }
}

TEST_F(SoundboardPanelTest, EveryOpeningStartsAfresh) {
  mount_panel();
  dom_.input(input_placeholder("Search clips…"), "drum");
  dom_.click(button_text("Favorites"));
  dom_.click(button_titled("New category"));
  open_panel_.set(false);
  settle();
  open_panel_.set(true);
  settle();
  EXPECT_EQ(dom_.value(input_placeholder("Search clips…")), "");
  EXPECT_EQ(cls_of(button_text("All")), "soundboard-tab active");
  EXPECT_FALSE(shows("soundboard-cat-input"));
  EXPECT_EQ(tile_names().size(), 3u);
}

// A sound server with more clips than the panel shows at once.
class SoundboardManyClips : public SoundboardTest {
 protected:
  static constexpr int kCount = 10000;
  static constexpr double kRow = 38;  // a row's pitch in the stylesheet
  static std::string name_of(int i) { return fmt::format("Clip {:05}", i); }
  void SetUp() override {
    sign_in();
    std::vector<models::SoundboardClip> all;
    for (int i = 0; i < kCount; ++i) all.push_back(server_clip(fmt::format("c{}", i), name_of(i)));
    open_data_.soundboard = all;
    serve();
    s->voice.soundboard_clips.set(std::move(all));
    join_voice(open_.address());
    mount_panel();
  }
  void scroll_to_row(int row) {
    dom_.fire(dom_.get(ui::by_class("soundboard-grid")), ui::EventKind::scroll,
              {.scroll_top = row * kRow, .scroll_height = (kCount / 6 + 1) * kRow, .client_height = 260});
  }
  [[nodiscard]] bool listed(int i) const {
    return dom_.find(ui::by_class("soundboard-name") && ui::by_text(name_of(i))).has_value();
  }
};

TEST_F(SoundboardManyClips, OpensOnAWindowOfRowsAndAFarClipPlaysOnceScrolledTo) {
  const auto built = tile_names().size();
  EXPECT_GT(built, 0U);
  EXPECT_LT(built, 300U) << "every clip is built";
  EXPECT_TRUE(listed(0));
  EXPECT_FALSE(listed(9000));
  scroll_to_row(9000 / 6);
  ASSERT_TRUE(listed(9000));
  EXPECT_FALSE(listed(0));
  dom_.click(tile(name_of(9000)));
  EXPECT_TRUE(until([&] { return sent(open_, "POST", "/api/v1/soundboard/c9000/play").size() == 1; }));
}

// The panel's first frame holds the rows of the grid's view (260 px, seven
// rows of six) and no margin; the page's report of the view, once drawn,
// brings the rows below it.
TEST_F(SoundboardManyClips, OpensOnTheRowsInViewAndTheMarginFollowsTheFirstReport) {
  EXPECT_EQ(tile_names().size(), 7U * 6);
  EXPECT_TRUE(listed(41)) << "the view's last tile";
  dom_.fire(dom_.get(ui::by_class("soundboard-grid")), ui::EventKind::scroll,
            {.scroll_top = 0,
             .scroll_height = (kCount / 6 + 1) * kRow,
             .client_height = 260,
             .first_row = "0",
             .last_row = "6"});
  EXPECT_TRUE(listed(7 * 6 + 5)) << "the row below the view";
  EXPECT_LT(tile_names().size(), 3U * 7 * 6);
}

TEST_F(SoundboardManyClips, SearchAndFavouritesShowTheirClipsFromTheTop) {
  scroll_to_row(1000);
  dom_.input(input_placeholder("Search clips…"), " CLIP 0999");
  std::vector<std::string> want;
  for (int i = 9990; i < 10000; ++i) want.push_back(name_of(i));
  EXPECT_EQ(tile_names(), want);
  dom_.input(input_placeholder("Search clips…"), "");
  s->edit_soundboard_layout([&](models::SoundboardLayout& layout) {
    for (int i = 5000; i < 10000; ++i) layout.favorites.push_back(fmt::format("c{}", i));
  });
  dom_.click(button_text("Favorites"));
  const auto shown = tile_names();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), name_of(5000));
  EXPECT_LT(shown.size(), 300U);
  EXPECT_TRUE(dom_.find(ui::by_class("soundboard-fav-badge"), tile(name_of(5000))));
}

// The panel's work at a render over a long list of clips: what the rows in
// view need, whatever the length of the list. Opening it, and a render for
// something else (the volume), allocate about as much over 30,000 clips as
// over 600 (both fill the grid's window of rows): a copy or a fold of the
// list would make tens of thousands of blocks more, a walk of it at every
// render hundreds of kilobytes. (The blocks of an opening, since the page's
// own tables grow by doubling and so make a few large blocks at times.)
class SoundboardWork : public SoundboardTest {
 protected:
  static constexpr std::size_t kBlockSlack = 500;
  static constexpr std::size_t kByteSlack = 64 * 1024;
  void SetUp() override {
    if (!AllocationCount::available()) GTEST_SKIP() << "allocations are counted in the sanitizer tree only";
    sign_in();
    join_voice(open_.address());
    open_panel_.set(false);
    mount_panel();
    // What a first opening makes once for the program's life is not counted.
    work_over(6);
  }
  struct Work {
    std::size_t open_blocks = 0;
    std::size_t volume_bytes = 0;
  };
  Work work_over(int clips) {
    std::vector<models::SoundboardClip> all;
    for (int i = 0; i < clips; ++i)
      all.push_back(server_clip(fmt::format("c{}", i), fmt::format("Clip {:05}", i)));
    s->voice.soundboard_clips.set(std::move(all));
    settle();
    Work w;
    {
      const AllocationCount count;
      open_panel_.set(true);
      settle();
      w.open_blocks = count.blocks();
    }
    EXPECT_FALSE(tile_names().empty());
    {
      const AllocationCount count;
      s->voice.soundboard_volume.set(s->voice.soundboard_volume.peek() + 0.05f);
      settle();
      w.volume_bytes = count.bytes();
    }
    open_panel_.set(false);
    settle();
    return w;
  }
};

TEST_F(SoundboardWork, OpeningAndARenderForSomethingElseDoNotGrowWithTheList) {
  const Work few = work_over(600);
  const Work many = work_over(30000);
  EXPECT_LT(many.open_blocks, few.open_blocks + kBlockSlack) << few.open_blocks;
  EXPECT_LT(many.volume_bytes, few.volume_bytes + kByteSlack) << few.volume_bytes;
}

}  // namespace
}  // namespace kestrune::testing

namespace kestrune::testing {
namespace {

// A clip's name and emoji are its uploader's: the tile draws them, and its
// title, without their control characters.
TEST_F(SoundboardPanelTest, ClipNamesAndEmojisShowWithoutControlCharacters) {
  s->voice.soundboard_clips.set({server_clip("k1", kControlName, "\x1b📯\a")});
  mount_panel();
  ASSERT_EQ(tile_names(), (std::vector<std::string>{kControlNameShown}));
  const auto tile = dom_.get(ui::by_class("soundboard-tile"));
  EXPECT_EQ(dom_.attr(tile, "title"), kControlNameShown);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("soundboard-emoji"), tile)), "📯");
}

}  // namespace
}  // namespace kestrune::testing
