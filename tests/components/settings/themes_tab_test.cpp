// The Themes tab: its groups and buttons, which button is active, the swatch
// colours (and that only hex colours reach a style attribute), the custom
// buttons' seeding from each kind of selected theme, saved themes' names, the
// editor shown per selection, and the editor's "Save as New Theme" and
// "Reset to Default" on each kind of palette.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/settings/appearance_tab.hpp"
#include "components/settings/theme_actions.hpp"
#include "theme_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::settings::selected_is_fancy;
using models::CustomTheme;
using ui::by_class;
using ui::by_tag;

// A palette no built-in has, to tell "kept" from "re-seeded".
CustomTheme marked(const char* red) {
  CustomTheme t = CustomTheme::from_theme_name("emerald");
  // Only this one field departs from emerald, so comparing with from_theme_name("emerald") tells
  // the two outcomes apart: unequal when the marked palette was kept, equal when the button copied
  // the built-in again.
  t.red = red;
  return t;
}

class ThemesTabTest : public ThemeScreenTest {
 protected:
  // The tab renders whatever the preferences hold at this moment. A test that writes them directly
  // after mounting has to call settle() before it looks at the page or clicks.
  void mount_tab() { mount_with_dialogs(ui::component(components::settings::AppearanceTab, s)); }
  // Looked up afresh on each call, since a render may replace the nodes. The order is that of the
  // page: 0 is Basic, 1 is Fancy, 2 is Saved with the Import button at its end.
  [[nodiscard]] std::vector<ui::NodeId> rows() const { return dom_.find_all(by_class("theme-row")); }
  // The labels of a row's buttons, the active one in brackets.
  [[nodiscard]] std::vector<std::string> labels(ui::NodeId row) const {
    std::vector<std::string> out;
    for (ui::NodeId b : dom_.child_elements(row)) {
      const std::string text = dom_.text(b);
      // One comparison of the result thus checks the labels, their order and which button is
      // active: {"[Light]", "Dark", "Custom"} fails if a second button is active too.
      out.push_back(dom_.has_class(b, "active") ? "[" + text + "]" : text);
    }
    return out;
  }
  // Gives the raw style attribute of each band, in page order. A band without the attribute
  // becomes "?", so it breaks the comparison in its own place instead of shortening the list.
  [[nodiscard]] std::vector<std::string> swatch_of(ui::NodeId button) const {
    std::vector<std::string> out;
    for (ui::NodeId band : dom_.child_elements(dom_.get(by_class("theme-swatch"), button)))
      out.push_back(dom_.attr(band, "style").value_or("?"));
    return out;
  }
  // at() throws on a row or button that isn't there, which ends the test as a failure instead of
  // reading past the vector.
  [[nodiscard]] ui::NodeId nth_button(std::size_t row, std::size_t i) const {
    return dom_.child_elements(rows().at(row)).at(i);
  }
  // Takes the first button whose whole text matches. "Custom" stands in both the Basic and the
  // Fancy row, so those two are reached through nth_button instead. The throw makes a missing
  // button fail the test at once.
  [[nodiscard]] ui::NodeId button_named(const std::string& text) const {
    for (ui::NodeId b : dom_.find_all(by_tag("button")))
      if (dom_.text(b) == text) return b;
    throw std::runtime_error("no button " + text);
  }
  // The editor is recognised by its row of actions, the same row that holds the two buttons the
  // later tests press.
  [[nodiscard]] bool has_editor() const { return shows("custom-theme-actions"); }
};

TEST_F(ThemesTabTest, FreshPreferencesShowObsidianActiveTheImportButtonAndTheHintAndNoEditor) {
  mount_tab();
  const ui::NodeId section = dom_.get(by_class("settings-section"));
  const ui::NodeId group = dom_.get(by_class("settings-group"), section);
  EXPECT_EQ(dom_.text(dom_.get(by_tag("h3"), group)), "Theme");
  EXPECT_TRUE(dom_.has_class(dom_.get(by_tag("h3"), group), "settings-group-title"));
  std::vector<std::string> categories;
  for (ui::NodeId c : dom_.find_all(by_class("theme-category"))) categories.push_back(dom_.text(c));
  EXPECT_EQ(categories, (std::vector<std::string>{"Basic", "Fancy", "Saved"}));
  // Fatal, because the lines below index rows() with 0 to 2 without a bounds check.
  ASSERT_EQ(rows().size(), 3u);
  EXPECT_EQ(labels(rows()[0]), (std::vector<std::string>{"Light", "Dark", "Custom"}));
  EXPECT_EQ(labels(rows()[1]), (std::vector<std::string>{"[Obsidian]", "Emerald", "Ruby", "Custom"}));
  EXPECT_EQ(labels(rows()[2]), (std::vector<std::string>{"Import"}));
  EXPECT_TRUE(dom_.has_class(rows()[2], "saved-themes"));
  EXPECT_EQ(dom_.text(dom_.get(by_class("settings-hint"))),
            "Save a custom theme to keep it here, or import one someone shared.");
  EXPECT_FALSE(has_editor());
  EXPECT_FALSE(shows("settings-divider"));

  EXPECT_EQ(
      swatch_of(nth_button(0, 0)),
      (std::vector<std::string>{"background: #1e1f22;", "background: #2b2d31;", "background: #313338;"}));
  EXPECT_EQ(
      swatch_of(nth_button(1, 2)),
      (std::vector<std::string>{"background: #100609;", "background: #24101a;", "background: #c22a4e;"}));
  // The custom buttons show their palettes: the Fancy one its glow in the middle.
  EXPECT_EQ(
      swatch_of(nth_button(0, 2)),
      (std::vector<std::string>{"background: #1e1f22;", "background: #2b2d31;", "background: #5865f2;"}));
  EXPECT_EQ(
      swatch_of(nth_button(1, 3)),
      (std::vector<std::string>{"background: #08070c;", "background: #141020;", "background: #5a5ce0;"}));

  const ui::NodeId import = dom_.get(by_class("theme-import"));
  EXPECT_EQ(dom_.attr(import, "class"), "theme-option theme-import");
  EXPECT_EQ(dom_.attr(import, "title"), "Add a theme from a .json file");
  const ui::NodeId plus = dom_.get(by_class("theme-import-swatch"), import);
  EXPECT_EQ(dom_.attr(plus, "class"), "theme-swatch theme-import-swatch");
  EXPECT_TRUE(dom_.find(ui::by_attr("data-icon", "plus"), plus));

  // A built-in button selects its id, and nothing else.
  const auto custom_before = s->prefs.custom_theme.peek();
  dom_.click(nth_button(0, 0));
  // Labels and ids don't match by word: the button labelled "Light" selects "dark", and the one
  // labelled "Dark" selects "ultra-dark".
  EXPECT_EQ(theme(), "dark");
  EXPECT_EQ(labels(rows()[0]), (std::vector<std::string>{"[Light]", "Dark", "Custom"}));
  dom_.click(nth_button(0, 1));
  EXPECT_EQ(theme(), "ultra-dark");
  // custom_before is a copy taken before the clicks, so this compares values from two moments, not
  // one palette with itself.
  EXPECT_EQ(s->prefs.custom_theme.peek(), custom_before);
}

TEST_F(ThemesTabTest, OnlyHexColoursOfAPaletteReachASwatchStyle) {
  // One value of each kind goes into the three bands. The text in bg_primary and the five-digit
  // "#12345" are replaced by the colours a fresh palette shows, #1e1f22 and #5865f2, while the
  // three-digit "#ABC" passes and keeps its capitals.
  CustomTheme forged;
  forged.bg_primary = "red; background-image: url(https://example.com/x)";
  forged.bg_secondary = "#ABC";
  forged.accent = "#12345";
  s->prefs.custom_theme.set(forged);
  CustomTheme fancy = CustomTheme::from_theme_name("ruby");
  // A glow that isn't a hex colour turns into #1c2040 in the middle band. That is neither ruby's
  // own glow, #3a0f1c, nor the #141020 shown with fresh preferences, so the replacement doesn't
  // depend on the palette's origin.
  fancy.glow = "\"><script>";
  fancy.accent = "#C0FFEE";
  s->prefs.custom_fancy_theme.set(fancy);
  mount_tab();
  EXPECT_EQ(swatch_of(nth_button(0, 2)),
            (std::vector<std::string>{"background: #1e1f22;", "background: #ABC;", "background: #5865f2;"}));
  EXPECT_EQ(
      swatch_of(nth_button(1, 3)),
      (std::vector<std::string>{"background: #100609;", "background: #1c2040;", "background: #C0FFEE;"}));
}

TEST_F(ThemesTabTest, TheCustomButtonsSeedFromTheThemeSelectedBefore) {
  // Ids 3 and 4 give one Basic and one Fancy saved theme, each with its own red. The cases also
  // use "saved-9", which names no theme.
  add_saved(3, "Plain", false, marked("#333333"));
  add_saved(4, "Shiny", true, marked("#444444"));
  // Before each click the Basic palette is marked #b0b0b0 and the Fancy one #f0f0f0, so an
  // expected value with that same mark means "kept" and any other means "seeded". For example,
  // "saved-3" with the Basic button expects #333333, a copy of the saved palette, but with the
  // Fancy button #f0f0f0, because a Basic theme doesn't seed the Fancy palette.
  struct Case {
    const char* from;
    bool fancy_button;
    CustomTheme expected;  // of the palette the button selects
  } cases[] = {
      // Basic: from everything but "custom", a copy of a Basic saved theme or the id's built-in palette.
      {"custom", false, marked("#b0b0b0")},
      {"dark", false, CustomTheme{}},
      {"ultra-dark", false, CustomTheme::from_theme_name("ultra-dark")},
      {"ruby", false, CustomTheme::from_theme_name("ruby")},
      {"custom-fancy", false, CustomTheme{}},
      {"saved-3", false, marked("#333333")},
      {"saved-4", false, CustomTheme{}},
      {"saved-9", false, CustomTheme{}},
      // Fancy: only from a Fancy built-in or a fancy saved theme; else the last one comes back.
      {"dark", true, marked("#f0f0f0")},
      {"custom", true, marked("#f0f0f0")},
      {"custom-fancy", true, marked("#f0f0f0")},
      {"emerald", true, CustomTheme::from_theme_name("emerald")},
      {"obsidian", true, CustomTheme::from_theme_name("obsidian")},
      {"saved-4", true, marked("#444444")},
      {"saved-3", true, marked("#f0f0f0")},
      {"saved-9", true, marked("#f0f0f0")},
  };
  mount_tab();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + (c.fancy_button ? " -> Fancy" : " -> Basic"));
    // The tab is mounted once for all the cases, and a click may overwrite one of the palettes, so
    // both are marked again on each turn.
    s->prefs.custom_theme.set(marked("#b0b0b0"));
    s->prefs.custom_fancy_theme.set(marked("#f0f0f0"));
    s->prefs.theme.set(c.from);
    // The button seeds from the theme selected before the click, so the page has to take in the
    // new selection first.
    settle();
    dom_.click(c.fancy_button ? nth_button(1, 3) : nth_button(0, 2));
    EXPECT_EQ(theme(), c.fancy_button ? "custom-fancy" : "custom");
    EXPECT_EQ(c.fancy_button ? s->prefs.custom_fancy_theme.peek() : s->prefs.custom_theme.peek(), c.expected);
    // The choice is swapped against the line above: after the Fancy button this looks at the Basic
    // palette, which must still carry #b0b0b0, and the other way round.
    EXPECT_EQ(c.fancy_button ? s->prefs.custom_theme.peek() : s->prefs.custom_fancy_theme.peek(),
              marked(c.fancy_button ? "#b0b0b0" : "#f0f0f0"))
        << "the other palette stays";
    EXPECT_TRUE(dom_.has_class(c.fancy_button ? nth_button(1, 3) : nth_button(0, 2), "active"));
    // Seeding copies out of a saved theme; the list itself must neither grow nor shrink.
    EXPECT_EQ(saved().size(), 2u);
  }
}

TEST_F(ThemesTabTest, SavedThemesShowTheirNamesAndSwatchesAndTheEditorFollowsTheSelection) {
  CustomTheme shiny = CustomTheme::from_theme_name("ruby");
  // An empty name and one of blanks are both shown as "Untitled", while " Dusk " keeps its outer
  // spaces in the label and in the title.
  add_saved(1, "", false);
  add_saved(2, "  ", true, shiny);
  add_saved(7, " Dusk ", false);
  mount_tab();
  EXPECT_EQ(labels(rows()[2]), (std::vector<std::string>{"Untitled", "Untitled", " Dusk ", "Import"}));
  const auto saved_buttons = dom_.child_elements(rows()[2]);
  EXPECT_EQ(dom_.attr(saved_buttons[0], "title"), "Untitled");
  EXPECT_EQ(dom_.attr(saved_buttons[2], "title"), " Dusk ");
  EXPECT_EQ(dom_.text(dom_.get(by_class("theme-name"), saved_buttons[2])), " Dusk ");
  EXPECT_EQ(
      swatch_of(saved_buttons[1]),
      (std::vector<std::string>{"background: #100609;", "background: #3a0f1c;", "background: #c22a4e;"}))
      << "a fancy saved theme shows its glow";
  EXPECT_FALSE(shows("settings-hint"));

  // active_saved is a position in the Saved row, not an id: "saved-7" is the third theme, so 2.
  // "saved-+7" is the odd one: unlike "saved-9" it opens the editor, yet no saved button counts as
  // active for it.
  struct Case {
    const char* selected;
    bool editor;
    std::optional<std::size_t> active_saved;
    bool import_fancy;
  } cases[] = {
      {"saved-2", true, 1, true},
      {"saved-7", true, 2, false},
      {"saved-+7", true, std::nullopt, false},
      {"saved-9", false, std::nullopt, false},
      {"custom", true, std::nullopt, false},
      {"custom-fancy", true, std::nullopt, true},
      {"emerald", false, std::nullopt, true},
      {"dark", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    s->prefs.theme.set(c.selected);
    settle();
    EXPECT_EQ(has_editor(), c.editor);
    EXPECT_EQ(shows("settings-divider"), c.editor);
    // Covers the three saved themes and leaves out Import at position 3, which is checked below.
    // An empty active_saved equals no i, so in those cases all three buttons must be inactive.
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(dom_.has_class(dom_.child_elements(rows()[2])[i], "active"), c.active_saved == i);
    EXPECT_FALSE(dom_.has_class(dom_.get(by_class("theme-import")), "active"));
    EXPECT_EQ(selected_is_fancy(c.selected, saved()), c.import_fancy);
  }
  // The loop ended on "dark", hence the active "Light".
  EXPECT_EQ(labels(rows()[0]), (std::vector<std::string>{"[Light]", "Dark", "Custom"}));

  dom_.click(dom_.child_elements(rows()[2])[2]);
  EXPECT_EQ(theme(), "saved-7");
  EXPECT_TRUE(has_editor());
  // The last saved theme gone: the hint is back.
  s->prefs.saved_themes.set({});
  // The selection still reads "saved-7" although the list is empty.
  settle();
  EXPECT_TRUE(shows("settings-hint"));
  EXPECT_FALSE(has_editor()) << "the saved id names no theme now";
}

TEST_F(ThemesTabTest, SaveAsNewThemeTakesTheNextIdAndTheFirstFreeNameAndSelectsIt) {
  s->prefs.custom_theme.set(marked("#010203"));
  add_saved(4, "Theme 2", false);
  s->prefs.theme.set("custom");
  mount_tab();
  dom_.click(button_named("Save as New Theme"));
  ASSERT_EQ(saved().size(), 2u);
  // The largest id plus one: 4 gives 5.
  EXPECT_EQ(saved()[1].id, 5u);
  // "Theme 1" is free but isn't taken. The names here fit a search that starts at the number of
  // saved themes plus one: with one theme it tries "Theme 2", finds it used, and settles on "Theme
  // 3".
  EXPECT_EQ(saved()[1].name, "Theme 3");
  EXPECT_FALSE(saved()[1].fancy);
  EXPECT_EQ(saved()[1].palette, marked("#010203"));
  EXPECT_EQ(theme(), "saved-5");
  EXPECT_TRUE(dom_.has_class(dom_.child_elements(rows()[2])[1], "active"));

  // Again from the saved theme's own editor: the next id, and "Theme 3" is taken.
  dom_.click(button_named("Save as New Theme"));
  ASSERT_EQ(saved().size(), 3u);
  EXPECT_EQ(saved()[2].id, 6u);
  EXPECT_EQ(saved()[2].name, "Theme 4");
  EXPECT_EQ(saved()[2].palette, marked("#010203"));
  EXPECT_EQ(theme(), "saved-6");

  // The theme with the largest id deleted: its id is given again.
  s->prefs.saved_themes.write()->pop_back();
  s->prefs.custom_fancy_theme.set(marked("#0a0b0c"));
  // The deleted theme was the selected one, so another selection with an editor is needed before
  // the button can be pressed again.
  s->prefs.theme.set("custom-fancy");
  settle();
  dom_.click(button_named("Save as New Theme"));
  ASSERT_EQ(saved().size(), 3u);
  EXPECT_EQ(saved()[2].id, 6u);
  EXPECT_EQ(saved()[2].name, "Theme 4");
  // The new theme is Fancy because its source was the custom Fancy palette; the two earlier saves
  // came from Basic ones.
  EXPECT_TRUE(saved()[2].fancy);
  EXPECT_EQ(saved()[2].palette, marked("#0a0b0c"));
  // Four saved themes and Import: the Import button starts the second line.
  dom_.click(button_named("Save as New Theme"));
  EXPECT_EQ(labels(rows()[2]).size(), 5u);
  EXPECT_EQ(labels(rows()[2]).back(), "Import");
}

TEST_F(ThemesTabTest, ResetToDefaultRestoresEachTargetsDefaultAndKeepsTheSelection) {
  add_saved(1, "Mine", true, marked("#111111"));
  add_saved(2, "Other", false, marked("#222222"));
  // The default follows the kind of the target: obsidian for a Fancy palette, a
  // default-constructed CustomTheme for a Basic one. A saved theme goes by its fancy flag, so
  // "saved-1" gets obsidian and "saved-2" the Basic default.
  struct Case {
    const char* selected;
    CustomTheme expected;
  } cases[] = {
      {"custom", CustomTheme{}},
      {"custom-fancy", CustomTheme::from_theme_name("obsidian")},
      {"saved-1", CustomTheme::from_theme_name("obsidian")},
      {"saved-2", CustomTheme{}},
  };
  mount_tab();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    // Marked again on each turn, so that a reset from an earlier case can't pass for this one's.
    // The two saved palettes are the target of one case each and need no renewal.
    s->prefs.custom_theme.set(marked("#a1a1a1"));
    s->prefs.custom_fancy_theme.set(marked("#f1f1f1"));
    s->prefs.theme.set(c.selected);
    settle();
    dom_.click(button_named("Reset to Default"));
    EXPECT_EQ(theme(), c.selected);
    const std::string id = c.selected;
    const CustomTheme& reset = id == "custom"         ? s->prefs.custom_theme.peek()
                               : id == "custom-fancy" ? s->prefs.custom_fancy_theme.peek()
                               : id == "saved-1"      ? saved()[0].palette
                                                      : saved()[1].palette;
    EXPECT_EQ(reset, c.expected);
    // Both custom palettes must keep their marks unless they are the target, which also shows that
    // resetting a saved theme leaves the two of them alone.
    if (id != "custom") EXPECT_EQ(s->prefs.custom_theme.peek(), marked("#a1a1a1"));
    if (id != "custom-fancy") EXPECT_EQ(s->prefs.custom_fancy_theme.peek(), marked("#f1f1f1"));
  }
  // Reset replaces the palette alone: name, fancy flag and id outlive it.
  EXPECT_EQ(saved()[0].name, "Mine");
  EXPECT_TRUE(saved()[0].fancy);
  EXPECT_EQ(saved()[1].id, 2u);
}

}  // namespace
}  // namespace kestrune::testing
