// The user's own arrangement of a soundboard: favourites and categories per
// sound server, the tabs, the category name input and menus, the volume
// slider, and all of it in the preferences record.

#include <gtest/gtest.h>

#include "app/restore.hpp"
#include "base/ascii.hpp"
#include "json/write.hpp"
#include "soundboard_fixture.hpp"

namespace kestrune::testing {
namespace {

using models::SoundboardCategory;
using models::SoundboardLayout;

// Drives the soundboard's favourites, categories and volume through the mounted panel's own menus,
// tabs and inputs, then checks the layout stored in the app state for a server's address. The
// fixture signs in and sets three clips but leaves mounting to the test, so a test can seed
// layouts or join voice first. An edit goes from a click or key to the layouts in the state, and
// from there back to the tabs, badges and tiles the assertions read. The last test mounts a small
// watcher beside the panel to see the same edits arrive in the preferences snapshot.
class SoundboardLayoutTest : public SoundboardTest {
 protected:
  void SetUp() override {
    sign_in();
    s->voice.soundboard_clips.set(
        {server_clip("k1", "Airhorn"), server_clip("k2", "Drum roll"), server_clip("k3", "Applause")});
  }
  // Returns a copy, and an empty layout for an address with no entry. A test that must tell "no
  // entry" from "empty entry" has to look at the map itself.
  [[nodiscard]] SoundboardLayout layout(const std::string& address) const {
    const auto& all = s->voice.soundboard_layouts.peek();
    auto found = all.find(address);
    return found == all.end() ? SoundboardLayout{} : found->second;
  }
  [[nodiscard]] SoundboardLayout here() const { return layout(open_.address()); }
  void menu_on(const std::string& clip) { right_click(tile(clip), 20, 30); }
  // Goes through the tab bar's add button, so the new category is on show afterwards. A test that
  // needs the full grid again must click All.
  void new_category(const std::string& name) {
    dom_.click(button_titled("New category"));
    dom_.input(input_placeholder("New category name"), name);
    dom_.key_down(input_placeholder("New category name"), "Enter");
  }
  // The add button carries the tab class too but has no text, so a list of tabs ends in "".
  [[nodiscard]] std::vector<std::string> tab_names() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class("soundboard-tab"))) out.push_back(dom_.text(n));
    return out;
  }
  [[nodiscard]] std::string active_tab() const { return dom_.text(dom_.get(ui::by_class("active"))); }
};

TEST_F(SoundboardLayoutTest, FavouritesToggleInMarkingOrderAndOnlyTheFirstCopyGoes) {
  mount_panel();
  // The stored list goes [k2], [k2, k1], [k1], [k1, k2]: the third step takes the mark off Drum
  // roll and the fourth puts it back behind Airhorn.
  for (const char* clip : {"Drum roll", "Airhorn", "Drum roll", "Drum roll"}) {
    menu_on(clip);
    // The menu offers one of the two labels, depending on whether the clip is marked now, so the
    // same step works as add and as remove.
    dom_.click(
        item(dom_.find(ui::by_text("Remove from Favorites")) ? "Remove from Favorites" : "Add to Favorites"));
    EXPECT_FALSE(shows("context-menu"));
  }
  EXPECT_EQ(here().favorites, (std::vector<std::string>{"k1", "k2"}));  // re-marked: at the end
  EXPECT_TRUE(dom_.find(ui::by_class("soundboard-fav-badge"), tile("Airhorn")));
  EXPECT_FALSE(dom_.find(ui::by_class("soundboard-fav-badge"), tile("Applause")));
  menu_on("Airhorn");
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_attr("data-icon"), item("Remove from Favorites")), "data-icon"),
            "star-off");
  // The panel has a context-backdrop of its own, so the lookup is narrowed to the menu's layer to
  // close the menu and not the panel.
  dom_.click(dom_.get(ui::by_class("context-backdrop"), dom_.get(ui::by_class("soundboard-menu-layer"))));

  // A file that lists a clip twice: one toggle takes only the first copy.
  s->voice.soundboard_layouts.set({{open_.address(), SoundboardLayout{{"k3", "k1", "k3"}, {}, {}}}});
  settle();
  menu_on("Applause");
  dom_.click(item("Remove from Favorites"));
  // From k3, k1, k3 the first k3 goes. The clip still counts as a favourite through its second
  // copy, so the menu offers the removal again.
  EXPECT_EQ(here().favorites, (std::vector<std::string>{"k1", "k3"}));
  menu_on("Applause");
  dom_.click(item("Remove from Favorites"));
  EXPECT_EQ(here().favorites, (std::vector<std::string>{"k1"}));

  dom_.click(button_text("Favorites"));
  EXPECT_EQ(tile_names(), (std::vector<std::string>{"Airhorn"}));
  EXPECT_EQ(active_tab(), "Favorites");
}

TEST_F(SoundboardLayoutTest, TheSubmenuTicksSeveralCategoriesWithoutClosing) {
  mount_panel();
  new_category("One");
  new_category("Two");
  new_category("Two");  // names need not be unique
  // The category just made is on show and empty; without this click there would be no Drum roll
  // tile to open a menu on.
  dom_.click(button_text("All"));
  ASSERT_EQ(here().categories.size(), 3u);
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"All", "Favorites", "One", "Two", "Two", ""}));
  menu_on("Drum roll");
  // The rows are looked up once and clicked in turn, which works only while the submenu stays open
  // through each edit.
  const auto rows =
      dom_.find_all(ui::by_class("context-item"), dom_.get(ui::by_class("context-submenu-list")));
  ASSERT_EQ(rows.size(), 3u);
  for (auto row : rows) dom_.click(row);
  EXPECT_TRUE(shows("context-menu"));
  for (const auto& c : here().categories) EXPECT_EQ(c.clip_ids, (std::vector<std::string>{"k2"}));
  for (auto row : dom_.find_all(ui::by_class("context-item"), dom_.get(ui::by_class("context-submenu-list"))))
    EXPECT_TRUE(dom_.find(ui::by_attr("data-icon", "check"), row));
  // Row 1 is the first "Two". Only that one loses k2, while the other "Two" keeps it, so an edit
  // goes to the row's own category and not to a name.
  dom_.click(dom_.find_all(ui::by_class("context-item"), dom_.get(ui::by_class("context-submenu-list")))[1]);
  EXPECT_TRUE(here().categories[1].clip_ids.empty());
  EXPECT_EQ(here().categories[2].clip_ids, (std::vector<std::string>{"k2"}));
  EXPECT_FALSE(dom_.find(
      ui::by_attr("data-icon", "check"),
      dom_.find_all(ui::by_class("context-item"), dom_.get(ui::by_class("context-submenu-list")))[1]));
  dom_.click(dom_.get(ui::by_class("context-backdrop"), dom_.get(ui::by_class("soundboard-menu-layer"))));
  // The first "Two" is empty by now, so seeing Drum roll here shows that the tab picks its own
  // category and not the first of that name.
  dom_.click(dom_.find_all(ui::by_class("soundboard-tab"))[4]);  // the second "Two"
  EXPECT_EQ(tile_names(), (std::vector<std::string>{"Drum roll"}));
}

TEST_F(SoundboardLayoutTest, NewCategoryFromAClipHoldsItAndKeepsTheView) {
  mount_panel();
  dom_.click(button_text("Favorites"));
  dom_.click(button_text("All"));
  menu_on("Applause");
  dom_.click(item("New Category…"));
  EXPECT_FALSE(shows("context-menu"));
  const auto field = input_placeholder("New category name");
  EXPECT_TRUE(dom_.attr(field, "autofocus"));
  // The trim has to take the no-break space at the end as well as the plain spaces.
  dom_.input(field, "  Crowd noises \u00a0");
  dom_.click(button_titled("Save"));
  ASSERT_EQ(here().categories.size(), 1u);
  const SoundboardCategory made = here().categories.at(0);
  EXPECT_EQ(made.name, "Crowd noises");
  EXPECT_EQ(made.clip_ids, (std::vector<std::string>{"k3"}));
  // The id is a version 4 UUID in text form: 36 characters with the hyphens, and the version digit
  // at index 14, after 8 + 1 + 4 + 1 characters.
  EXPECT_EQ(made.id.size(), 36u);
  EXPECT_EQ(made.id[14], '4');
  EXPECT_EQ(made.id, base::ascii::lower(made.id));
  EXPECT_FALSE(shows("soundboard-cat-input"));
  // A category made from a clip's menu leaves the view alone, whereas one made from the add tab is
  // shown at once.
  EXPECT_EQ(active_tab(), "All");
  EXPECT_EQ(tile_names().size(), 3u);
}

TEST_F(SoundboardLayoutTest, TheAddTabShowsTheNewEmptyCategoryAtOnce) {
  mount_panel();
  new_category("Loud");
  EXPECT_EQ(active_tab(), "Loud");
  EXPECT_EQ(hint(), "Empty category — right-click a clip to add it.");
  EXPECT_TRUE(here().categories[0].clip_ids.empty());
}

TEST_F(SoundboardLayoutTest, ABlankNameKeepsTheInputAndEscapeClosesItWithoutSaving) {
  mount_panel();
  dom_.click(button_titled("New category"));
  const auto field = input_placeholder("New category name");
  for (const char* blank : {"", "   "}) {
    dom_.input(field, blank);
    dom_.key_down(field, "Enter");
    dom_.click(button_titled("Save"));
    EXPECT_TRUE(shows("soundboard-cat-input"));
  }
  EXPECT_TRUE(here().categories.empty());
  dom_.input(field, "half typed");
  dom_.key_down(field, "Escape");
  EXPECT_FALSE(shows("soundboard-cat-input"));
  EXPECT_TRUE(here().categories.empty());
  // The Escape stayed in the input: the panel's backdrop did not close the panel.
  EXPECT_EQ(closes_.peek(), 0);
  EXPECT_TRUE(shows("soundboard-panel"));
}

TEST_F(SoundboardLayoutTest, RenameAndDeleteThroughTheCategoryMenu) {
  s->voice.soundboard_layouts.set(
      {{open_.address(),
        SoundboardLayout{{"k1"}, {{"c1", "Loud", {"k1", "gone"}, {}}, {"c2", "Soft", {}, {}}}, {}}}});
  mount_panel();
  right_click(button_text("Loud"), 5, 5);
  dom_.click(item("Rename Category"));
  const auto field = input_placeholder("Rename category");
  EXPECT_EQ(dom_.value(field), "Loud");
  dom_.input(field, " Louder ");
  dom_.key_down(field, "Enter");
  EXPECT_EQ(here().categories[0].name, "Louder");
  EXPECT_EQ(here().categories[0].clip_ids,
            (std::vector<std::string>{"k1", "gone"}));  // a deleted clip's id stays

  dom_.click(button_text("Louder"));
  // The category holds two ids, but "gone" matches no clip, so it gets no tile.
  EXPECT_EQ(tile_names(), (std::vector<std::string>{"Airhorn"}));
  right_click(button_text("Louder"), 5, 5);
  dom_.click(item("Delete Category"));
  EXPECT_FALSE(shows("context-menu"));
  ASSERT_EQ(here().categories.size(), 1u);
  EXPECT_EQ(here().categories[0].id, "c2");
  // k1 was in the deleted category and in the favourites; only the category's hold on it goes.
  EXPECT_EQ(here().favorites, (std::vector<std::string>{"k1"}));
  // The category on show is gone: the panel shows all clips with All active.
  EXPECT_EQ(active_tab(), "All");
  EXPECT_EQ(tile_names().size(), 3u);

  // A category that disappears while its menu is open renames from nothing and changes nothing.
  right_click(button_text("Soft"), 5, 5);
  // Edits the state behind the open menu, so the menu still names a category that no longer
  // exists.
  s->voice.soundboard_layouts.update([&](auto& all) { all[open_.address()].categories.clear(); });
  settle();
  dom_.click(item("Rename Category"));
  EXPECT_EQ(dom_.value(input_placeholder("Rename category")), "");
  dom_.input(input_placeholder("Rename category"), "Ghost");
  dom_.key_down(input_placeholder("Rename category"), "Enter");
  // Saving a rename whose category is gone must not create one called "Ghost".
  EXPECT_TRUE(here().categories.empty());
}

TEST_F(SoundboardLayoutTest, TheLayoutBelongsToTheVoiceServerWhileInVoiceThere) {
  // k1 exists on both servers, so a favourite kept by clip id alone would show up on the wrong
  // one.
  other_data_.soundboard = {server_clip("k1", "Airhorn")};
  serve();
  join_voice(other_.address());
  mount_panel();
  // The open server has three clips and this one has one, so a single tile means the grid has
  // changed over to the voice server's list.
  ASSERT_TRUE(until([&] { return tile_names().size() == 1; }));
  menu_on("Airhorn");
  dom_.click(item("Add to Favorites"));
  new_category("Remote");
  EXPECT_EQ(layout(other_.address()).favorites, (std::vector<std::string>{"k1"}));
  EXPECT_EQ(layout(other_.address()).categories.size(), 1u);
  // Looks in the map directly, since here() would give an empty layout either way.
  EXPECT_FALSE(s->voice.soundboard_layouts.peek().contains(open_.address()));

  s->voice.voice_server.set(std::nullopt);  // the open server is the sound server again
  settle();
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"All", "Favorites", ""}));
  EXPECT_FALSE(dom_.find(ui::by_class("soundboard-fav-badge")));
  EXPECT_EQ(active_tab(), "All");  // the category on show exists only there
  join_voice(other_.address());
  settle();
  EXPECT_EQ(tab_names(), (std::vector<std::string>{"All", "Favorites", "Remote", ""}));
  // The panel kept the chosen category while it could not show it, and returns to it without a
  // click.
  EXPECT_EQ(active_tab(), "Remote");
  dom_.click(button_text("All"));
  ASSERT_TRUE(until([&] { return dom_.find(ui::by_class("soundboard-fav-badge")).has_value(); }));
}

TEST_F(SoundboardLayoutTest, WithoutASoundServerEditsDoNothingButTheMenusStillClose) {
  mount_panel();
  menu_on("Airhorn");
  // The user is not in voice, so clearing the open server leaves no sound server at all while the
  // menu is already open.
  s->server.active_server.set(std::nullopt);
  settle();
  dom_.click(item("Add to Favorites"));
  EXPECT_FALSE(shows("context-menu"));
  new_category("Nowhere");
  EXPECT_FALSE(shows("soundboard-cat-input"));
  EXPECT_TRUE(s->voice.soundboard_layouts.peek().empty());
  EXPECT_EQ(active_tab(), "All");
}

TEST_F(SoundboardLayoutTest, TheVolumeSliderStoresAHundredthAndMirrorsIt) {
  mount_panel();
  const auto slider = dom_.get(ui::by_attr("type", "range"));
  struct Case {
    const char* typed;
    // The typed percent is divided by 100 and held to at most 2.0, so "250" gives 2.0; "abc" is no
    // number and leaves the volume as it was.
    float stored;
  } cases[] = {{"200", 2.0f}, {"0", 0.0f}, {"105", 1.05f}, {"250", 2.0f}, {"abc", 2.0f}, {"35", 0.35f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Sets the starting volume for this case, so its result does not hang on the row before it.
    if (std::string(c.typed) == "abc") s->voice.soundboard_volume.set(2.0f);
    dom_.input(slider, c.typed);
    EXPECT_FLOAT_EQ(s->voice.soundboard_volume.peek(), c.stored);
    // The mirror is a second copy of the value and is read with no settle in between, so it must
    // follow the signal at once.
    EXPECT_FLOAT_EQ(s->voice.soundboard_volume.mirror()->load(), c.stored);
  }
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("volume-value"))), "35%");
  // The fill is the share of the slider's 0 to 200 range: 35 / 200 = 17.5%.
  EXPECT_EQ(dom_.attr(slider, "style"), "--fill: 17.5%");
}

// The root's preferences effect reads every preference; an edit of the
// layouts or the volume runs it again with the new values.
struct PrefsWatchProps {
  state::AppState state;
  // Shared with the test, which reads what the effect appends. Props compare it by pointer, so a
  // growing list does not make them differ.
  std::shared_ptr<std::vector<models::Prefs>> seen;
  bool operator==(const PrefsWatchProps&) const = default;
};

// Draws nothing. Each run of the effect adds one snapshot, so the list's size counts the runs and
// its last entry is the newest record.
ui::Element PrefsWatch(const PrefsWatchProps& p) {
  ui::use_effect([state = p.state, seen = p.seen] { seen->push_back(app::prefs_snapshot(state, {})); });
  return ui::none();
}

TEST_F(SoundboardLayoutTest, EditsAndTheVolumeReachThePreferencesRecord) {
  auto seen = std::make_shared<std::vector<models::Prefs>>();
  // Does by hand what mount_panel() does, because the watcher has to be mounted together with the
  // panel.
  dom_.renderer().provide_root_context(components::voice::ClipFileDialogs{dialogs_});
  mount(
      ui::fragment(ui::component(SoundboardHost, SoundboardHostProps{s, open_panel_, closes_, card_clicks_}),
                   ui::component(PrefsWatch, PrefsWatchProps{s, seen})));
  // Taken after mounting, so the runs that mounting caused are left out of the count below.
  const auto runs = seen->size();
  menu_on("Drum roll");
  dom_.click(item("Add to Favorites"));
  menu_on("Drum roll");
  dom_.click(item("New Category…"));
  dom_.input(input_placeholder("New category name"), "Beats");
  dom_.key_down(input_placeholder("New category name"), "Enter");
  dom_.input(dom_.get(ui::by_attr("type", "range")), "50");
  // One run at least for each of the three edits: the favourite, the new category and the volume.
  ASSERT_GE(seen->size(), runs + 3);
  // Refers into the vector, so nothing after this may make the effect run again: a push could move
  // the entries.
  const models::Prefs& last = seen->back();
  EXPECT_FLOAT_EQ(last.soundboard_volume, 0.5f);
  const auto stored = last.soundboard_layouts.at(open_.address());
  // The id is made afresh on each run, so it is read back and spliced into the expected text.
  const std::string id = stored.categories.at(0).id;
  // Compared as text, so the order of the keys counts too. Both types have one more member, empty
  // here, which is not written.
  EXPECT_EQ(json::to_string(stored),
            R"({"favorites":["k2"],"categories":[{"id":")" + id + R"(","name":"Beats","clip_ids":["k2"]}]})");
}

}  // namespace
}  // namespace kestrune::testing
