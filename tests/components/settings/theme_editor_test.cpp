// The custom theme editor: its rows per kind of palette, the seed it shows
// (stored or inferred) and the figures of its sliders, what each seed control
// and colour row stores through the palette reference, the name field, and
// the two-click delete on a hand-driven clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/settings/appearance_tab.hpp"
#include "components/settings/theme_editor.hpp"
#include "components/settings/theme_palette.hpp"
#include "models/theme_gen.hpp"
#include "theme_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using components::settings::CustomThemeEditor;
using components::settings::CustomThemeEditorProps;
using components::settings::PaletteRef;
using models::CustomTheme;
using models::ThemeSeed;
using ui::by_attr;
using ui::by_class;
using ui::by_tag;

namespace gen = models::theme_gen;

// What the generator makes of `seed`, with `keep`'s colours where it pins them.
CustomTheme generated(const ThemeSeed& seed, bool fancy, const CustomTheme& keep = {}) {
  // Starting from a copy of `keep` carries its pins and their colours into regenerate(), which
  // leaves pinned keys alone. With the default argument nothing is pinned, so the result depends
  // on the seed and the kind of palette.
  CustomTheme out = keep;
  out.seed = seed;
  out.regenerate(fancy);
  return out;
}

// The helpers look nodes up afresh at each call, so a test can call them after a render without
// holding an old NodeId. Those that use get() or throw expect the element to exist; tests for
// absence go through shows() or find().
class ThemeEditorTest : public ThemeScreenTest {
 protected:
  // Mounts the whole tab, where the selected theme decides which editor appears. Tests that switch
  // themes or check the saved list need this one.
  void mount_tab() { mount_with_dialogs(ui::component(components::settings::AppearanceTab, s)); }
  // Mounts the editor alone on a palette chosen by the arguments, whatever theme is selected.
  // Without an id, `fancy` picks between the two custom palettes.
  void mount_editor(bool fancy, std::optional<std::uint64_t> saved_id) {
    mount_with_dialogs(ui::component(CustomThemeEditor, CustomThemeEditorProps{s, fancy, saved_id}));
  }
  // Matches the label's full text and returns its parent, so the label has to be a direct child of
  // its row. Throwing on a miss makes the test fail with the label's name instead of searching
  // elsewhere in the document.
  [[nodiscard]] ui::NodeId row(const std::string& label) const {
    for (ui::NodeId l : dom_.find_all(by_class("settings-label")))
      if (dom_.text(l) == label) return dom_.parent(l);
    throw std::runtime_error("no row " + label);
  }
  // The search is confined to the row because the editor holds several range inputs. The hue
  // slider is found by its own class instead.
  [[nodiscard]] ui::NodeId slider(const std::string& label) const {
    return dom_.get(by_tag("input") && by_attr("type", "range"), row(label));
  }
  [[nodiscard]] std::string percent(const std::string& label) const {
    return dom_.text(dom_.get(by_class("volume-value"), row(label)));
  }
  [[nodiscard]] ui::NodeId hue() const { return dom_.get(by_class("hue-slider")); }
  [[nodiscard]] ui::NodeId tint_switch() const { return dom_.get(by_attr("role", "switch")); }
  [[nodiscard]] ui::NodeId button_named(const std::string& text) const {
    for (ui::NodeId b : dom_.find_all(by_tag("button")))
      if (dom_.text(b) == text) return b;
    throw std::runtime_error("no button " + text);
  }
  void open_fine_tune() { dom_.click(button_named("Fine-tune")); }
  [[nodiscard]] std::vector<std::string> colour_rows() const {
    std::vector<std::string> out;
    for (ui::NodeId r : dom_.find_all(by_class("custom-color-row")))
      out.push_back(dom_.text(dom_.get(by_class("settings-label"), r)));
    return out;
  }
  // Settling after the clock has moved lets expired timers and the renders they cause finish
  // before the next expectation.
  void advance(rt::Duration d) {
    clock_->advance(d);
    settle();
  }
  [[nodiscard]] ui::NodeId delete_button() const { return dom_.get(by_class("theme-delete-btn")); }
};

TEST_F(ThemeEditorTest, BasicAndFancyPalettesOfferTheirOwnColourRows) {
  s->prefs.theme.set("custom");
  // The tab rather than the bare editor, since the second half changes the selected theme and
  // expects the editor to follow.
  mount_tab();
  EXPECT_FALSE(shows("custom-color-unpin"));
  EXPECT_EQ(colour_rows(), std::vector<std::string>{"Accent"}) << "Fine-tune starts closed";
  open_fine_tune();
  EXPECT_EQ(colour_rows(),
            (std::vector<std::string>{"Accent", "Background (primary)", "Background (secondary)",
                                      "Background (tertiary)", "Background (hover)", "Background (active)",
                                      "Accent (hover)", "Text (primary)", "Text (muted)", "Text (dim)",
                                      "Success", "Danger"}));
  EXPECT_EQ(dom_.text(dom_.find_all(by_class("settings-hint")).back()),
            "Colors you change here stay put when you move the controls above.");
  EXPECT_FALSE(shows("saved-theme-name")) << "a custom palette has no name";

  // Fine-tune is not clicked again after the switch, yet the full list is expected below: the open
  // section has to survive the change from one custom palette to the other.
  s->prefs.theme.set("custom-fancy");
  settle();
  // Glow takes the place of the hover and active backgrounds, which leaves eleven rows against the
  // twelve of the Basic palette.
  EXPECT_EQ(colour_rows(),
            (std::vector<std::string>{"Accent", "Background (primary)", "Background (secondary)",
                                      "Background (tertiary)", "Glow", "Accent (hover)", "Text (primary)",
                                      "Text (muted)", "Text (dim)", "Success", "Danger"}));
  const ui::NodeId glow = row("Glow");
  EXPECT_EQ(dom_.value(dom_.get(by_class("custom-color-swatch"), glow)), "#141020");
  EXPECT_EQ(dom_.value(dom_.get(by_class("custom-color-hex"), glow)), "#141020");

  std::vector<std::string> actions;
  // Reading the direct children in order pins down the sequence of the buttons as well as their
  // texts.
  for (ui::NodeId b : dom_.child_elements(dom_.get(by_class("custom-theme-actions"))))
    actions.push_back(dom_.text(b));
  EXPECT_EQ(actions, (std::vector<std::string>{"Reset to Default", "Export", "Import", "Save as New Theme"}));
  EXPECT_EQ(dom_.attr(dom_.get(by_class("custom-theme-actions")), "class"),
            "popover-actions custom-theme-actions");
}

TEST_F(ThemeEditorTest, ShowsTheInferredSeedUntilAControlStoresIt) {
  // A built-in copy has no seed: what the editor shows is inferred, nothing stored.
  s->prefs.custom_theme.set(CustomTheme{});
  mount_editor(false, std::nullopt);
  const ThemeSeed inferred = gen::infer_seed(CustomTheme{}, false);
  // Checked after mounting, so this shows that rendering the inferred seed does not write it back.
  EXPECT_FALSE(s->prefs.custom_theme.peek().seed);
  EXPECT_EQ(dom_.value(dom_.get(by_class("custom-color-swatch"), row("Accent"))), inferred.accent);
  // Rounds as the editor must: 0.35f times 100.0 is slightly below 35, so a plain cast would give
  // 34.
  const auto pct = [](float v) { return std::to_string(static_cast<int>(std::round(v * 100.0))); };
  EXPECT_EQ(percent("Brightness"), pct(inferred.brightness) + "%");

  // The expected figures are literal so that rounding and limits are visible. A contrast of 0.125
  // is 12.5 and shows as 13; 0.994 shows as 99 and 0.995 as 100. Brightness may lie outside 0 to
  // 1: 1.5 reads 150 and -0.2 reads -20, while the fill stops at 100% and 0%. An accent that is no
  // hex colour, "red", gives the same hue of 274 as #5865f2.
  struct Case {
    ThemeSeed seed;
    const char* tint;
    const char* brightness;
    const char* brightness_fill;
    const char* contrast;
    const char* hue;
    bool follows_accent;
  } cases[] = {
      {{"#5865f2", std::nullopt, 0.35f, 1.5f, 0.125f}, "35", "150", "--fill: 100%", "13", "274", true},
      {{"red", std::nullopt, 0.0f, -0.2f, 1.0f}, "0", "-20", "--fill: 0%", "100", "274", true},
      {{"#5865f2", 200.4f, 0.5f, 0.5f, 0.5f}, "50", "50", "--fill: 50%", "50", "200", false},
      {{"#5865f2", 359.5f, 0.994f, 0.995f, 0.5f}, "99", "100", "--fill: 100%", "50", "360", false},
  };
  // The palette is replaced under the mounted editor, so each round also tests that the controls
  // follow a change made from outside.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.seed.accent) + " " + c.tint);
    CustomTheme t;
    t.seed = c.seed;
    s->prefs.custom_theme.set(t);
    settle();
    EXPECT_EQ(dom_.value(slider("Tint strength")), c.tint);
    EXPECT_EQ(percent("Tint strength"), std::string(c.tint) + "%");
    EXPECT_EQ(dom_.attr(slider("Tint strength"), "style"), std::string("--fill: ") + c.tint + "%");
    EXPECT_EQ(dom_.value(slider("Brightness")), c.brightness);
    EXPECT_EQ(percent("Brightness"), std::string(c.brightness) + "%");
    EXPECT_EQ(dom_.attr(slider("Brightness"), "style"), c.brightness_fill);
    EXPECT_EQ(percent("Contrast"), std::string(c.contrast) + "%");
    EXPECT_EQ(dom_.value(hue()), c.hue);
    // What counts for `disabled` is whether the attribute is there, not its value. The slider is
    // locked exactly when the seed has no hue of its own, the state in which the switch is on.
    EXPECT_EQ(dom_.attr(hue(), "disabled").has_value(), c.follows_accent);
    EXPECT_EQ(dom_.checked(tint_switch()), c.follows_accent);
  }
  EXPECT_EQ(dom_.attr(hue(), "min"), "0");
  EXPECT_EQ(dom_.attr(hue(), "max"), "359");
  // Builds thirteen stops, from 0 to 360 in steps of 30, at a fixed lightness and chroma.
  // Including 360 brings the track back to the colour it began with.
  std::string track;
  for (int h = 0; h <= 360; h += 30) track += (h ? ", " : "") + gen::oklch_to_hex(0.7f, 0.13f, float(h));
  EXPECT_EQ(dom_.attr(hue(), "style"), "background: linear-gradient(to right, " + track + ");");
}

TEST_F(ThemeEditorTest, SeedControlsStoreTheirValueAndRegenerateTheUnpinnedColours) {
  CustomTheme start = CustomTheme::from_theme_name("ruby");  // a fixed palette
  start.pinned = {"red"};                                    // after an import, say
  s->prefs.custom_fancy_theme.set(start);
  s->prefs.custom_theme.set(CustomTheme{});
  mount_editor(true, std::nullopt);
  // Inferred from the starting palette before any edit, because the first control moved has to
  // store this seed with just its own value changed.
  const ThemeSeed inferred = gen::infer_seed(start, true);
  ASSERT_FALSE(inferred.tint_hue) << "Ruby's tint follows its accent";
  EXPECT_TRUE(dom_.checked(tint_switch()));

  dom_.input(slider("Brightness"), "37");
  ThemeSeed expected = inferred;
  expected.brightness = 0.37f;
  CustomTheme now = s->prefs.custom_fancy_theme.peek();
  ASSERT_TRUE(now.seed);
  // Compared exactly, so the editor's conversion of "37" has to land on the same float as the
  // literal 0.37f.
  EXPECT_EQ(now.seed->brightness, 0.37f);
  EXPECT_TRUE(now.pinned.empty()) << "a palette without seed releases every key";
  EXPECT_EQ(now, generated(expected, true));

  // Text that is no finite number is ignored: a forged event cannot store a NaN.
  for (const char* bad : {"", "abc", "nan", "inf", "-inf", "1e40", "37%"}) {
    SCOPED_TRACE(bad);
    dom_.input(slider("Contrast"), bad);
    dom_.input(hue(), bad);
    EXPECT_EQ(s->prefs.custom_fancy_theme.peek(), now);
  }

  // The cases form one sequence, not independent checks: each acts on the palette the previous one
  // left. The switch goes off, on and off again, so the hue slider is enabled by the time 359 is
  // entered. In the `change` lambdas `s` is the seed and hides the fixture's member of that name.
  struct Case {
    std::function<void()> act;
    std::function<void(ThemeSeed&)> change;
  } cases[] = {
      {[&] { dom_.input(slider("Tint strength"), "80"); }, [](ThemeSeed& s) { s.tint = 0.8f; }},
      {[&] { dom_.input(slider("Contrast"), "0"); }, [](ThemeSeed& s) { s.contrast = 0.0f; }},
      {[&] { dom_.input(slider("Brightness"), "150"); }, [](ThemeSeed& s) { s.brightness = 1.5f; }},
      {[&] { dom_.toggle(tint_switch()); },  // off: the accent's hue, so nothing jumps
       [](ThemeSeed& s) { s.tint_hue = gen::hex_to_oklch(s.accent)->h; }},
      {[&] { dom_.input(dom_.get(by_class("custom-color-swatch"), row("Accent")), "#18a674"); },
       [](ThemeSeed& s) { s.accent = "#18a674"; }},
      {[&] { dom_.toggle(tint_switch()); }, [](ThemeSeed& s) { s.tint_hue = std::nullopt; }},
      {[&] { dom_.toggle(tint_switch()); },
       [](ThemeSeed& s) { s.tint_hue = gen::hex_to_oklch("#18a674")->h; }},
      {[&] { dom_.input(hue(), "359"); }, [](ThemeSeed& s) { s.tint_hue = 359.0f; }},
      {[&] {
         // Typing alone is not relied on here; Enter commits the field. The short form #c2a is
         // stored with each digit doubled, as #cc22aa.
         dom_.input(dom_.get(by_class("custom-color-hex"), row("Accent")), "#c2a");
         dom_.key_down(dom_.get(by_class("custom-color-hex"), row("Accent")), "Enter");
       },
       [](ThemeSeed& s) { s.accent = "#cc22aa"; }},
  };
  // The running expectation starts from the stored seed, so the earlier brightness of 0.37 stays
  // part of it through all the cases.
  ThemeSeed seed = *now.seed;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    cases[i].act();
    cases[i].change(seed);
    const CustomTheme after = s->prefs.custom_fancy_theme.peek();
    ASSERT_TRUE(after.seed);
    EXPECT_EQ(*after.seed, seed);
    // Comparing the whole palette catches a colour that was not regenerated and a pin that was
    // added by mistake.
    EXPECT_EQ(after, generated(seed, true));
    EXPECT_EQ(after.accent, gen::generate(seed, true).accent)
        << "the accent colour only through the generator";
  }
  EXPECT_FALSE(dom_.attr(hue(), "disabled"));
  EXPECT_EQ(dom_.value(hue()), "359");
  EXPECT_EQ(s->prefs.custom_theme.peek(), CustomTheme{}) << "only the edited palette";
  // The selection was never set in this test, so it still has its starting value: editing a
  // palette does not select it.
  EXPECT_EQ(theme(), "obsidian");
}

TEST_F(ThemeEditorTest, AColourSetByHandIsPinnedUntilItsUnpinButtonReleasesIt) {
  const CustomTheme start = CustomTheme::from_theme_name("emerald");
  s->prefs.custom_theme.set(start);
  mount_editor(false, std::nullopt);
  open_fine_tune();
  const auto swatch = [&](const char* label) {
    return dom_.get(by_class("custom-color-swatch"), row(label));
  };
  // Uses find(), which may come back empty, because the absence of the button is as much a result
  // here as its presence.
  const auto unpin = [&](const char* label) { return dom_.find(by_class("custom-color-unpin"), row(label)); };

  // No seed yet: one is inferred, only this colour pinned, the others as they were.
  dom_.input(swatch("Danger"), "#ff0000");
  CustomTheme now = s->prefs.custom_theme.peek();
  // Built from the untouched start with three fields changed, so the comparison fails if pinning
  // one colour regenerates any other.
  CustomTheme expected = start;
  expected.red = "#ff0000";
  expected.seed = gen::infer_seed(start, false);
  expected.pinned = {"red"};
  EXPECT_EQ(now, expected);
  ASSERT_TRUE(unpin("Danger"));
  EXPECT_EQ(dom_.attr(*unpin("Danger"), "title"), "Edited by hand. Click to follow the controls above again");
  EXPECT_FALSE(unpin("Success"));

  // The hex field pins as well; short forms arrive normalised.
  dom_.input(dom_.get(by_class("custom-color-hex"), row("Text (dim)")), "#ABC");
  // Leaving the field commits the typed text, just as Enter does in the seed control test.
  dom_.fire(dom_.get(by_class("custom-color-hex"), row("Text (dim)")), ui::EventKind::blur);
  EXPECT_EQ(s->prefs.custom_theme.peek().text_dim, "#aabbcc");
  EXPECT_EQ(s->prefs.custom_theme.peek().pinned, (models::KeySet{"red", "text_dim"}));

  // The first slider move regenerates every other colour; the pinned stay.
  dom_.input(slider("Contrast"), "90");
  now = s->prefs.custom_theme.peek();
  // The seed inferred at the first edit is still the base, since the second pin must not infer a
  // new one from the edited palette.
  ThemeSeed seed = *expected.seed;
  seed.contrast = 0.9f;
  // Passing the stored palette as `keep` supplies the pinned values themselves, so the comparison
  // says nothing about whether they are right. The two colours are therefore checked against
  // literals below.
  CustomTheme keep = now;
  EXPECT_EQ(now, generated(seed, false, keep));
  EXPECT_EQ(now.red, "#ff0000");
  EXPECT_EQ(now.text_dim, "#aabbcc");
  EXPECT_EQ(now.green, gen::generate(seed, false).green);

  // Releasing the pin recomputes the colour at once from the stored seed, including the contrast
  // of 0.9; no further slider move is needed.
  dom_.click(*unpin("Danger"));
  now = s->prefs.custom_theme.peek();
  EXPECT_EQ(now.pinned, (models::KeySet{"text_dim"}));
  EXPECT_EQ(now.red, gen::generate(seed, false).red);
  EXPECT_FALSE(unpin("Danger")) << "gone at the next render";
  EXPECT_TRUE(unpin("Text (dim)"));
}

TEST_F(ThemeEditorTest, ThePaletteReferenceReachesEachTargetAndDropsEditsOfADeletedTheme) {
  // Two entries share id 1 on purpose, which puts B at index 2 of the list.
  add_saved(1, "A", false, CustomTheme::from_theme_name("ruby"));
  add_saved(1, "A twin", false);
  add_saved(2, "B", true);
  const auto paint = [](CustomTheme& t) { t.red = "#010101"; };
  // `target` is a function so that the palette is read again after the update, when the stored
  // list may have been replaced.
  struct Case {
    PaletteRef ref;
    std::function<const CustomTheme&()> target;
  } cases[] = {
      {PaletteRef::of_editor(s, false, std::nullopt),
       [&]() -> const CustomTheme& { return s->prefs.custom_theme.peek(); }},
      {PaletteRef::of_editor(s, true, std::nullopt),
       [&]() -> const CustomTheme& { return s->prefs.custom_fancy_theme.peek(); }},
      {PaletteRef::of_editor(s, true, 1), [&]() -> const CustomTheme& { return saved()[0].palette; }},
      {PaletteRef::of_editor(s, false, 2), [&]() -> const CustomTheme& { return saved()[2].palette; }},
  };
  // The third case passes `fancy` as true for a theme saved as Basic: once an id is given, the id
  // alone decides the target.
  for (auto& c : cases) {
    EXPECT_EQ(c.ref.get(), c.target());
    c.ref.update(paint);
    EXPECT_EQ(c.target().red, "#010101");
    EXPECT_EQ(c.ref.get(), c.target());
  }
  EXPECT_EQ(saved()[1].palette, CustomTheme{}) << "only the first theme with the id";

  // A theme that is gone: the default palette, and an edit writes nothing at all.
  const PaletteRef gone = PaletteRef::of_editor(s, false, 9);
  EXPECT_EQ(gone.get(), CustomTheme{});
  int writes = 0;
  // Comparing lists cannot reveal a write that stores an equal list, so this effect counts
  // notifications. It reads with get(), which subscribes, and it also runs once on its own; hence
  // the baseline is taken after settling. `watch` has to stay alive until the last check.
  auto watch = ui::Effect([&, themes = s->prefs.saved_themes] {
    (void)themes.get();
    ++writes;
  });
  settle();
  const int before = writes;
  const auto list = saved();
  gone.update(paint);
  settle();
  EXPECT_EQ(writes, before);
  EXPECT_EQ(saved(), list);
}

TEST_F(ThemeEditorTest, TheNameFieldRenamesTheSavedThemeOnEveryKeystroke) {
  add_saved(5, "Dusk", false);
  add_saved(6, "Other", false);
  // A saved theme is selected by "saved-" followed by its id.
  s->prefs.theme.set("saved-5");
  mount_tab();
  // The node is kept and typed into twice, so the field must not be rebuilt by the render that
  // follows a keystroke.
  const ui::NodeId name = dom_.get(by_class("saved-theme-name"));
  EXPECT_EQ(dom_.attr(name, "class"), "text-input saved-theme-name");
  EXPECT_EQ(dom_.attr(name, "maxlength"), "40");
  EXPECT_EQ(dom_.attr(name, "placeholder"), "Untitled");
  EXPECT_EQ(dom_.value(name), "Dusk");
  dom_.input(name, " Dusk at sea ");
  EXPECT_EQ(saved()[0].name, " Dusk at sea ") << "stored as typed";
  EXPECT_EQ(dom_.attr(dom_.child_elements(dom_.get(by_class("saved-themes")))[0], "title"), " Dusk at sea ");
  dom_.input(name, "");
  EXPECT_EQ(saved()[0].name, "");
  EXPECT_EQ(saved()[1].name, "Other");
  // "Untitled" is a matter of display: the stored name stays empty, as checked above.
  EXPECT_EQ(dom_.text(dom_.get(by_class("theme-name"))), "Untitled");
}

TEST_F(ThemeEditorTest, DeleteArmsForFourSecondsAndASecondClickDeletesAndSelectsABuiltIn) {
  add_saved(1, "A", true);
  add_saved(2, "B", false);
  s->prefs.theme.set("saved-1");
  mount_tab();
  // Joins class, title and text so one comparison covers the whole state. A "?" would mean the
  // title attribute is missing; the empty part between the bars in the idle state means it is
  // present but empty.
  const auto state_of = [&] {
    const ui::NodeId b = delete_button();
    return dom_.attr(b, "class").value_or("") + "|" + dom_.attr(b, "title").value_or("?") + "|" +
           dom_.text(b);
  };
  EXPECT_EQ(state_of(), "ghost-btn theme-delete-btn||Delete");
  EXPECT_TRUE(dom_.find(by_attr("data-icon", "trash"), delete_button()));
  dom_.click(delete_button());
  EXPECT_EQ(state_of(), "danger-btn theme-delete-btn|Click again to delete this theme|Confirm");
  // One millisecond short of the limit the button is still armed; the next step reaches exactly
  // 4000 ms and disarms it.
  advance(3999ms);
  EXPECT_EQ(state_of(), "danger-btn theme-delete-btn|Click again to delete this theme|Confirm");
  advance(1ms);
  EXPECT_EQ(state_of(), "ghost-btn theme-delete-btn||Delete");
  EXPECT_EQ(saved().size(), 2u);

  // Armed on A, then B selected: B's button is not armed; B armed before A's
  // time runs out keeps its own four seconds.
  dom_.click(delete_button());
  advance(2s);
  s->prefs.theme.set("saved-2");
  settle();
  EXPECT_EQ(state_of(), "ghost-btn theme-delete-btn||Delete");
  dom_.click(delete_button());
  // Counting from the click on A, B was armed at 2 s and the clock now reads 4 s. A's timer would
  // fire here, while B's own window runs until 6 s, so the next click still confirms.
  advance(2s);  // A's time is up
  EXPECT_EQ(state_of(), "danger-btn theme-delete-btn|Click again to delete this theme|Confirm");
  dom_.click(delete_button());
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].name, "A");
  EXPECT_EQ(theme(), "ultra-dark") << "a Basic theme deleted";

  // Deleting B moved the selection to a built-in theme, so A has to be selected again before its
  // delete button exists.
  s->prefs.theme.set("saved-1");
  settle();
  dom_.click(delete_button());
  dom_.click(delete_button());
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(theme(), "obsidian") << "a Fancy theme deleted";
  // With a built-in theme selected the tab shows no editor.
  EXPECT_FALSE(shows("custom-theme-actions"));
}

TEST_F(ThemeEditorTest, AnEditorOfAThemeThatIsGoneShowsTheDefaultsAndStillDeletes) {
  add_saved(1, "Kept", false, CustomTheme::from_theme_name("ruby"));
  s->prefs.theme.set("saved-9");
  // No saved theme has id 9, so the palette reference finds no target. Mounting the editor
  // directly makes this state reachable without deleting a theme under it.
  mount_editor(false, 9);
  EXPECT_FALSE(shows("saved-theme-name"));
  EXPECT_EQ(dom_.value(dom_.get(by_class("custom-color-swatch"), row("Accent"))), CustomTheme{}.accent);
  dom_.input(slider("Brightness"), "20");
  EXPECT_EQ(saved()[0].palette, CustomTheme::from_theme_name("ruby")) << "edits of a theme gone are dropped";
  // Confirming removes nothing from the list, but it still moves the selection off the missing
  // theme. With no entry to consult, the built-in chosen is the Basic one, matching the `fancy`
  // value of false given to the editor.
  dom_.click(delete_button());
  dom_.click(delete_button());
  EXPECT_EQ(saved().size(), 1u);
  EXPECT_EQ(theme(), "ultra-dark");
}

}  // namespace
}  // namespace kestrune::testing
