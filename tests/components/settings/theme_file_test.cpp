// Theme files: the bytes export writes (against golden files), the proposed
// file names, what import accepts and refuses, the names imported themes
// get, both tasks run from their buttons with scripted dialogs (cancel, a
// failed write, a file too large, a screen gone while its dialog is open),
// and export then import giving the same theme.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/settings/appearance_tab.hpp"
#include "components/settings/theme_actions.hpp"
#include "components/settings/theme_editor.hpp"
#include "components/settings/theme_file.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "theme_fixture.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using components::settings::export_file_name;
using components::settings::imported_theme_name;
using components::settings::read_theme_file;
using components::settings::theme_file_text;
using components::settings::ThemeFileContent;
using models::CustomTheme;

// Gives a fresh string at each call, so a test may edit the result in place, and a position found
// in one call's text fits the text of another.
std::string golden(const char* name) { return read_file(fs::path(KESTRUNE_THEME_FILES) / name); }

// The figures lie within the 0 to 1 range that reading clamps to and there is no hue, so export
// then import gives back an equal palette. The seed's fields run accent, tint_hue, tint,
// brightness, contrast.
CustomTheme seeded_obsidian() {
  CustomTheme t = CustomTheme::from_theme_name("obsidian");
  t.seed = models::ThemeSeed{"#5a5ce0", std::nullopt, 0.35f, 0.5f, 1.0f};
  t.pinned = {"red", "bg_primary"};
  return t;
}

TEST(ThemeFileText, MatchesTheGoldenFilesWithAndWithoutSeedAndPins) {
  EXPECT_EQ(theme_file_text(CustomTheme{}, false), golden("plain.json"));
  EXPECT_EQ(theme_file_text(seeded_obsidian(), true), golden("seeded.json"));
  std::string fancy_plain = golden("plain.json");
  // 14 is the length of "fancy": false with its quotes. If the golden file lost that text, find
  // would give npos and replace would throw, so the comparison below can't pass by accident.
  fancy_plain.replace(fancy_plain.find("\"fancy\": false"), 14, "\"fancy\": true");
  EXPECT_EQ(theme_file_text(CustomTheme{}, true), fancy_plain) << "only the flag differs";

  // Seed figures widened to double in their shortest form; a hue present is a number.
  CustomTheme hue;
  // The float nearest to 1/3 is 0.3333333432674408 as a double, so that figure shows the widening;
  // 359 and 0.125 are exact in a float and stay short.
  hue.seed = models::ThemeSeed{"#5865f2", 359.0f, 0.0f, 1.0f / 3.0f, 0.125f};
  const std::string text = theme_file_text(hue, false);
  // The sought texts carry their indent and line end, so they fix the layout as well as the
  // figure: four spaces put a key inside the seed, and tint_hue closes the object, having no
  // comma.
  EXPECT_NE(text.find("    \"brightness\": 0.3333333432674408,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    \"contrast\": 0.125,\n"), std::string::npos);
  EXPECT_NE(text.find("    \"tint\": 0.0,\n"), std::string::npos);
  EXPECT_NE(text.find("    \"tint_hue\": 359.0\n"), std::string::npos);
  // With nothing pinned the key is left out, not written as an empty list.
  EXPECT_EQ(text.find("pinned"), std::string::npos);

  // A figure that is not finite has no number in JSON: null, never a made-up one.
  hue.seed->tint = std::numeric_limits<float>::quiet_NaN();
  // An infinite hue is written as the same null that reading takes for "no hue".
  hue.seed->tint_hue = std::numeric_limits<float>::infinity();
  const std::string odd = theme_file_text(hue, false);
  EXPECT_NE(odd.find("    \"tint\": null,\n"), std::string::npos) << odd;
  EXPECT_NE(odd.find("    \"tint_hue\": null\n"), std::string::npos);

  // Colours as the palette holds them, escaped as JSON strings, UTF-8 kept.
  CustomTheme odd_colours;
  // This text is no colour, yet it is written: the writer does not check colours, while reading
  // refuses such a value. The quote and the newline become two characters each.
  odd_colours.red = "r\u00e9d\"\n";
  EXPECT_NE(theme_file_text(odd_colours, false).find("\"red\": \"r\u00e9d\\\"\\n\","), std::string::npos);
}

// Trimming takes only the outer white space: "  a/b: c " keeps its inner space. A name that is all
// white space, no-break space included, falls back to the default name. The direction override is
// spelled out as [U+202E], while the tab and the delete character leave no trace. 300 letters are
// cut to 250, which with ".json" makes 255 bytes, the usual limit for a file name on Linux.
TEST(ThemeFileName, ComesFromTheSavedThemesTrimmedNameWithUnsafeCharactersReplaced) {
  struct Case {
    // None stands for a theme that isn't a saved one, such as the custom theme exported in the
    // task test below.
    std::optional<std::string> name;
    std::string file;
  } cases[] = {
      {std::nullopt, "kestrune-theme.json"},
      {"", "kestrune-theme.json"},
      {" \t\u00a0", "kestrune-theme.json"},
      {"Night", "Night.json"},
      {"  a/b: c ", "a_b_ c.json"},
      {"|<>\"/?\\*:", "_________.json"},
      {"Café.json", "Café.json.json"},
      {"Night\u202Enosj\t\x7f", "Night[U+202E]nosj.json"},
      {std::string(300, 'n'), std::string(250, 'n') + ".json"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_name(c.name), c.file) << c.name.value_or("(none)");
}

TEST(ThemeFileRead, AcceptsWhatTheFormatAllowsAndRefusesTheRest) {
  // The five backgrounds are the colours a file must have; the other colours, the seed, the pins
  // and the flag may be left out.
  const std::string bgs = R"("bg_primary": "#000000", "bg_secondary": "#111111", "bg_tertiary": "#222222",
                             "bg_hover": "#333333", "bg_active": "#444444")";
  // Puts the separating comma in only when there is something to add, so file("") is the smallest
  // file that is accepted.
  auto file = [&](const std::string& more) { return "{" + bgs + (more.empty() ? "" : ", " + more) + "}"; };
  struct Case {
    std::string text;
    bool default_fancy;
    bool accepted;
    // Counts only for accepted rows; the loop moves on before comparing it for a refused one.
    bool fancy = false;
  } cases[] = {
      {file(""), false, true, false},
      {file(""), true, true, true},  // no "fancy": the caller's default
      {file(R"("fancy": true)"), false, true, true},
      {file(R"("fancy": false)"), true, true, false},
      {file(R"("fancy": "yes")"), true, true, true},  // another type: the default
      {file(R"("fancy": 1)"), false, true, false},
      {file(R"("accent": "#ABC", "red": "#FfA0B1")"), false,
       true},  // 3 digits and any case, kept as they are
      {file(
           R"("seed": {"accent": "#5865f2", "tint_hue": null, "tint": 0.5, "brightness": 0.5, "contrast": 0.5},
               "pinned": ["red"], "name": "ignored")"),
       false, true},
      {file("") + "\n\r\n\t ", false, true},  // white space after the value
      {" \n" + file(""), false, true},
      {file("") + "{}", false, false},  // a second value
      {file("") + " x", false, false},
      {file(R"("red": "red")"), false, false},
      {file(R"("red": "#12345")"), false, false},
      {file(R"("red": "#1234567")"), false, false},
      {file(R"("red": " #123456")"), false, false},
      {file(R"("glow": "#12345g")"), false, false},
      {file(R"("red": 5)"), false, false},
      {file(R"("pinned": "red")"), false, false},
      {R"({"bg_primary": "#000000", "bg_secondary": "#111111", "bg_tertiary": "#222222", "bg_active": "#444444"})",
       false, false},  // no "bg_hover"
      {"[]", false, false},
      {R"(["#000000", "#111111", "#222222", "#333333"])", false, false},
      {"\"#000000\"", false, false},
      {"", false, false},
      {"not json", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_theme_file(c.text, c.default_fancy);
    // Stops the whole test at the first row that goes the other way, since read may not be looked
    // into when the file was refused. The trace above names the row.
    ASSERT_EQ(read.has_value(), c.accepted) << (read ? "" : read.error().message());
    if (!read) continue;
    EXPECT_EQ(read->fancy, c.fancy);
    // One of the required colours, checked in each accepted row to show that the palette was
    // really read.
    EXPECT_EQ(read->palette.bg_hover, "#333333");
  }

  // Kept as written; what is left out takes the reader's defaults.
  auto kept = read_theme_file(file(R"("accent": "#ABC", "red": "#FfA0B1", "pinned": ["red"])"), false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->palette.accent, "#ABC");
  EXPECT_EQ(kept->palette.red, "#FfA0B1");
  EXPECT_EQ(kept->palette.glow, CustomTheme{}.glow);
  // Compared with a literal, so a changed default for this colour shows up here; the glow check
  // above would let the reader and CustomTheme change together.
  EXPECT_EQ(kept->palette.text_primary, "#dbdee1");
  EXPECT_EQ(kept->palette.pinned, (models::KeySet{"red"}));
  EXPECT_FALSE(kept->palette.seed);
}

TEST(ThemeFileRead, ARefusedFileIsToldInAPersonsWordsNamingTheField) {
  const std::string bgs = R"("bg_primary": "#000000", "bg_secondary": "#111111", "bg_tertiary": "#222222",
                             "bg_hover": "#333333", "bg_active": "#444444")";
  auto file = [&](const std::string& more) { return "{" + bgs + ", " + more + "}"; };
  // Left open on purpose: the row adds the last field and the seed's closing brace, and file()
  // closes the outer object. The row that adds tint_hue has no contrast at all, yet the reason
  // names tint_hue: a field of the wrong type is told before one that is absent.
  const std::string seed_but = R"("seed": {"accent": "#5865f2", "tint": 0.5, "brightness": 0.5, )";
  struct Case {
    std::string text;
    // Where several required fields are absent, the reason names the first in reading order. An
    // array is read by position, so four colours fill everything up to bg_hover and bg_active is
    // the one reported.
    std::string reason;
  } cases[] = {
      {"not json", "it isn't valid JSON (look at line 1, column 2)"},
      {"{\"bg_primary\": \"#000000\",\n  \"bg_secondary\": }",
       "it isn't valid JSON (look at line 2, column 19)"},
      {file(R"("red": "#ff0000")") + " {}", "it isn't valid JSON (look at line 2, column 95)"},
      {"\"#000000\"", "it holds \"#000000\" where a theme has an object of colours"},
      {R"({"bg_primary": "#000000", "bg_tertiary": "#222222"})", "it has no \"bg_secondary\" colour"},
      {R"(["#000000", "#111111", "#222222", "#333333"])", "it has no \"bg_active\" colour"},
      {file(R"("red": "red")"), "\"red\" should be a colour like #5865f2, not \"red\""},
      {file(R"("glow": 5)"), "\"glow\" should be a colour like #5865f2, not 5"},
      {file(R"("accent": null)"), "\"accent\" should be a colour like #5865f2, not null"},
      {file(R"("pinned": "red")"), "\"pinned\" should be a list of colour names, not \"red\""},
      {file(R"("pinned": ["red", 2])"), "\"pinned\" should list colour names, not 2"},
      {file(R"("seed": [])"), "the seed has no \"accent\""},
      {file(R"("seed": true)"), "\"seed\" should be an object, not true"},
      {file(seed_but + R"("contrast": "high"})"), "the seed's \"contrast\" should be a number, not \"high\""},
      {file(seed_but + R"("tint_hue": {}})"), "the seed's \"tint_hue\" should be a number, not an object"},
      {file(R"("seed": {"accent": "blue", "tint": 0, "brightness": 0, "contrast": 0})"),
       "the seed's \"accent\" should be a colour like #5865f2, not \"blue\""},
      {file(seed_but + R"("contrast": 1e300})"), "the seed's \"contrast\" is too large a number"},
  };
  for (const auto& c : cases) {
    auto read = read_theme_file(c.text, false);
    ASSERT_FALSE(read) << c.text;
    // The whole sentence is compared, because the tab and the editor show it to the user after
    // their own opening words.
    EXPECT_EQ(read.error().message(), c.reason) << c.text;
  }
}

// Tint, brightness and contrast are held to 0 to 1, but a hue is an angle and wraps: -90 becomes
// 270 and 720 becomes 0. Clamping needs a figure that fits in a float: 1e9 and -1e30 do and are
// clamped, while 1e300 does not and the file is refused.
TEST(ThemeFileRead, SeedsOutOfRangeAreClampedAndUnusableOnesRefused) {
  const std::string bgs = R"("bg_primary": "#000000", "bg_secondary": "#111111", "bg_tertiary": "#222222",
                             "bg_hover": "#333333", "bg_active": "#444444")";
  auto file = [&](const std::string& seed) { return "{" + bgs + R"(, "seed": )" + seed + "}"; };
  struct Case {
    std::string seed;
    std::optional<models::ThemeSeed> read;  // none: the file is refused
  } cases[] = {
      {R"({"accent": "#5865f2", "tint_hue": 20, "tint": 0.5, "brightness": 0.25, "contrast": 1})",
       models::ThemeSeed{"#5865f2", 20.0f, 0.5f, 0.25f, 1.0f}},
      {R"({"accent": "#abc", "tint_hue": -90, "tint": -5, "brightness": 1e9, "contrast": -1e30})",
       models::ThemeSeed{"#abc", 270.0f, 0.0f, 1.0f, 0.0f}},
      {R"({"accent": "#5865f2", "tint_hue": 720, "tint": 1.5, "brightness": 0, "contrast": 0})",
       models::ThemeSeed{"#5865f2", 0.0f, 1.0f, 0.0f, 0.0f}},
      {R"({"accent": "#5865f2", "tint_hue": null, "tint": 0, "brightness": 0, "contrast": 0})",
       models::ThemeSeed{"#5865f2", std::nullopt, 0.0f, 0.0f, 0.0f}},
      {R"({"accent": "red", "tint_hue": null, "tint": 0, "brightness": 0, "contrast": 0})", std::nullopt},
      {R"({"accent": "", "tint_hue": null, "tint": 0, "brightness": 0, "contrast": 0})", std::nullopt},
      {R"({"accent": "#5865f2;}", "tint_hue": null, "tint": 0, "brightness": 0, "contrast": 0})",
       std::nullopt},
      {R"({"accent": "#5865f2", "tint_hue": 1e300, "tint": 0, "brightness": 0, "contrast": 0})",
       std::nullopt},
      {R"({"accent": "#5865f2", "tint_hue": null, "tint": 1e300, "brightness": 0, "contrast": 0})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    auto read = read_theme_file(file(c.seed), false);
    // Compares only whether there is a result, so a row without an expected seed must be refused
    // as a file, not accepted with its seed dropped.
    ASSERT_EQ(read.has_value(), c.read.has_value()) << (read ? "" : read.error().message());
    if (read) EXPECT_EQ(read->palette.seed, c.read);
  }
}

// One ".json" is taken off, and only in lower case, before the trimming: " Dusk .json" gives
// "Dusk" and "a.json.json" keeps "a.json". The result may be empty, and a byte that is not UTF-8
// becomes U+FFFD.
TEST(ThemeFileName, OfAnImportIsTheFileNameWithoutItsLowerCaseExtensionTrimmed) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/u/night.json", "night"},       {"/home/u/Night.JSON", "Night.JSON"}, {"/home/u/.json", ""},
      {"/home/u/ Dusk .json", "Dusk"},       {"/home/u/a.json.json", "a.json"},    {"/home/u/plain", "plain"},
      {"/home/u/bad\xff.json", "bad\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(imported_theme_name(c.path), c.name) << c.path;
}

// ---- the tasks, from their buttons ----

class ThemeFileTaskTest : public ThemeScreenTest {
 protected:
  // A button of the editor's action bar.
  [[nodiscard]] ui::NodeId button_named(const std::string& text) const {
    // Looks only inside the action bar, so "Import" here means the editor's button and not the
    // tab's, which the tests find by its class theme-import.
    for (ui::NodeId b : dom_.find_all(ui::by_tag("button"), dom_.get(ui::by_class("custom-theme-actions"))))
      if (dom_.text(b) == text) return b;
    throw std::runtime_error("no button " + text);
  }
  // The page calls back into dialogs_ itself, so an answer set after mounting still counts for the
  // next dialog.
  void mount_tab() { mount_with_dialogs(ui::component(components::settings::AppearanceTab, s)); }
  // The import's error lines, in page order ("" where none shows).
  [[nodiscard]] std::vector<std::string> import_errors() const {
    std::vector<std::string> out;
    for (ui::NodeId line : dom_.find_all(ui::by_class("theme-import-error"))) {
      // Checked on each call, so a test that reads the errors also checks that they are announced.
      // EXPECT is needed: ASSERT can't be used in a function that returns a value.
      EXPECT_EQ(dom_.attr(line, "role"), "alert");
      out.push_back(dom_.text(line));
    }
    return out;
  }
  // Waits until the import logged why it refused the file.
  bool logged(const std::string& part) {
    // Searches the whole log of the test so far, so the part asked for should name its file;
    // otherwise an earlier refusal could satisfy the wait.
    return until([&] {
      for (const auto& line : log_.lines())
        if (line.find(part) != std::string::npos) return true;
      return false;
    });
  }

  LogCapture log_;
};

TEST_F(ThemeFileTaskTest, ExportThenImportGivesTheSameThemeNamedAfterTheFile) {
  // The palette goes into the slot that the theme "custom-fancy" shows, so Export writes this one,
  // with the fancy flag set.
  s->prefs.custom_fancy_theme.set(seeded_obsidian());
  s->prefs.theme.set("custom-fancy");
  mount_tab();
  const fs::path file = dir_.path() / "Dusk.json";
  dialogs_.save_answer = file;
  dom_.click(button_named("Export"));
  // The contents are read as soon as the name exists, which relies on the file appearing under it
  // only when whole. A write straight into Dusk.json could be caught half done here.
  ASSERT_TRUE(until([&] { return fs::exists(file); }));
  EXPECT_EQ(dialogs_.saves_asked, std::vector<std::string>{"kestrune-theme.json"});
  EXPECT_EQ(read_file(file), golden("seeded.json"));
  EXPECT_FALSE(fs::exists(dir_.path() / "Dusk.json.tmp"));
  EXPECT_EQ(theme(), "custom-fancy") << "export writes no signal";
  EXPECT_TRUE(saved().empty());

  dialogs_.open_answer = file;
  dom_.click(dom_.get(ui::by_class("theme-import")));
  // The import runs as a task after the click, so its result has to be waited for.
  ASSERT_TRUE(until([&] { return saved().size() == 1; }));
  EXPECT_EQ(saved()[0].id, 1u);
  EXPECT_EQ(saved()[0].name, "Dusk");
  EXPECT_TRUE(saved()[0].fancy);
  EXPECT_EQ(saved()[0].palette, seeded_obsidian());
  EXPECT_EQ(theme(), "saved-1");
  // The signals change before the page does; without this the option may not be rendered yet.
  settle();
  EXPECT_TRUE(dom_.has_class(dom_.get(ui::by_attr("title", "Dusk")), "active"));

  // The same file again: another theme of the same name, the next id; exported
  // from the saved theme's editor under its name.
  dom_.click(dom_.get(ui::by_class("theme-import")));
  ASSERT_TRUE(until([&] { return saved().size() == 2; }));
  EXPECT_EQ(saved()[1].id, 2u);
  EXPECT_EQ(saved()[1].name, "Dusk");
  EXPECT_EQ(theme(), "saved-2");
  // The proposed name is recorded before the dialog answers, so a cancelled export is enough to
  // see it.
  dialogs_.save_answer = std::nullopt;  // cancelled
  dom_.click(button_named("Export"));
  settle();
  EXPECT_EQ(dialogs_.saves_asked.back(), "Dusk.json");
}

TEST_F(ThemeFileTaskTest, AFileWithoutFancyTakesTheSelectedThemesFlagAndRefusedFilesChangeNothing) {
  const fs::path plain = dir_.path() / "plain.json";
  // Cuts out the whole line: two spaces, the 14 characters of the flag, the comma and the newline
  // make 18.
  write_file(plain, golden("plain.json").replace(golden("plain.json").find("  \"fancy\": false,\n"), 18, ""));
  s->prefs.theme.set("ruby");
  mount_tab();
  dialogs_.open_answer = plain;
  dom_.click(dom_.get(ui::by_class("theme-import")));
  ASSERT_TRUE(until([&] { return saved().size() == 1; }));
  EXPECT_TRUE(saved()[0].fancy) << "imported while Ruby was selected";
  EXPECT_EQ(saved()[0].name, "plain");

  // The theme with the id "dark" is the one labelled "Light" on the page, which is why the message
  // below says Light. It must be set again because the import selected the new theme, a fancy one,
  // whose flag would otherwise be taken.
  s->prefs.theme.set("dark");
  settle();
  dom_.click(dom_.get(ui::by_class("theme-import")));
  ASSERT_TRUE(until([&] { return saved().size() == 2; }));
  EXPECT_FALSE(saved()[1].fancy) << "imported while Light was selected";

  // The second import selected its theme too. Starting again from "dark" lets the end of this part
  // show that refused files leave the selection alone.
  s->prefs.theme.set("dark");
  settle();
  // A copy, as auto drops the reference that saved() returns; a reference would compare the list
  // with itself later.
  const auto before = saved();
  const fs::path broken = dir_.path() / "broken.json";
  write_file(broken, R"({"bg_primary": "#000000"})");
  dialogs_.open_answer = broken;
  dom_.click(dom_.get(ui::by_class("theme-import")));
  // The log names the file, while the line on the tab says only "That file".
  ASSERT_TRUE(logged("broken.json is no theme file: it has no \"bg_secondary\" colour"));
  settle();
  EXPECT_EQ(import_errors(), std::vector<std::string>{"That file isn't a theme Kestrune can read: it has no "
                                                      "\"bg_secondary\" colour"})
      << "the tab says why, under its Import button";

  // Over 1 MiB: not read at all.
  const fs::path large = dir_.path() / "large.json";
  // White space after the value is allowed, so these bytes would import if they were read; only
  // the size, the limit plus the golden text, can be the reason for refusing them.
  write_file(large, golden("plain.json") + std::string(components::settings::kMaxThemeFileBytes, ' '));
  dialogs_.open_answer = large;
  dom_.click(dom_.get(ui::by_class("theme-import")));
  ASSERT_TRUE(logged("large.json: the file is larger than 1 MiB"));
  settle();
  EXPECT_EQ(import_errors(), std::vector<std::string>{"File is too large (max 1 MB)"});

  // Nothing creates this file, so the reason is the system's own text for a path that doesn't
  // exist.
  dialogs_.open_answer = dir_.path() / "missing.json";
  dom_.click(dom_.get(ui::by_class("theme-import")));
  ASSERT_TRUE(logged("missing.json: No such file or directory"));
  settle();
  EXPECT_EQ(import_errors(), std::vector<std::string>{"Couldn't read the file: No such file or directory"});

  dialogs_.open_answer = std::nullopt;  // cancelled: the last reason stays
  dom_.click(dom_.get(ui::by_class("theme-import")));
  settle();
  EXPECT_EQ(import_errors(), std::vector<std::string>{"Couldn't read the file: No such file or directory"});
  // Covers all four attempts since the copy was taken: broken, too large, absent and cancelled.
  EXPECT_EQ(saved(), before);
  EXPECT_EQ(theme(), "dark");
  EXPECT_FALSE(s->desktop.notice.peek()) << "the tab says it, not the notice line";
  // Two imports, three refusals and the cancelled dialog: each click did open one, so the
  // unchanged list isn't due to ignored clicks.
  EXPECT_EQ(dialogs_.opens_asked, 6);

  // A file that imports clears the line.
  dialogs_.open_answer = plain;
  dom_.click(dom_.get(ui::by_class("theme-import")));
  ASSERT_TRUE(until([&] { return saved().size() == 3; }));
  settle();
  EXPECT_TRUE(import_errors().empty());
}

TEST_F(ThemeFileTaskTest, TheEditorsImportSaysWhyItRefusedAFileUnderItsButtons) {
  s->prefs.theme.set("custom");
  mount_tab();
  const fs::path red = dir_.path() / "red.json";
  // Replaces the first colour in the file, 9 characters with its quotes, by "red". That colour is
  // accent, the one the reason below names.
  write_file(red, golden("plain.json").replace(golden("plain.json").find("\"#"), 9, "\"red\""));
  dialogs_.open_answer = red;
  dom_.click(button_named("Import"));  // the editor's
  ASSERT_TRUE(logged("red.json is no theme file"));
  settle();
  const auto errors = import_errors();
  // import_errors() gathers the lines of the whole page, so a single one shows that the tab did
  // not repeat the editor's.
  ASSERT_EQ(errors.size(), 1u) << "the editor's line; the tab's own stays empty";
  EXPECT_EQ(errors[0],
            "That file isn't a theme Kestrune can read: \"accent\" should be a colour like #5865f2, not "
            "\"red\"");
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(theme(), "custom");
}

TEST_F(ThemeFileTaskTest, AFailedExportIsLoggedAndSaidAndLeavesTheOldFileWhole) {
  s->prefs.theme.set("custom");
  mount_tab();
  const fs::path file = dir_.path() / "mine.json";
  write_file(file, "old contents");
  // A directory under that name stops the write for root as well, which file permissions would not
  // do.
  fs::create_directory(dir_.path() / "mine.json.tmp");  // the temporary cannot be made
  dialogs_.save_answer = file;
  dom_.click(button_named("Export"));
  // Export has no error line of its own like the import's, so its failure is awaited in the
  // notice. Only the opening words are compared, as the rest gives the cause.
  ASSERT_TRUE(until([&] { return s->desktop.notice.peek().has_value(); }));
  EXPECT_TRUE(s->desktop.notice.peek()->starts_with("Couldn't export the theme: "))
      << *s->desktop.notice.peek();
  EXPECT_EQ(read_file(file), "old contents");
  EXPECT_TRUE(logged("theme export: couldn't write"));
}

TEST_F(ThemeFileTaskTest, ClicksWhileADialogIsOpenAreIgnoredAndAScreenGoneTakesItsTaskAlong) {
  const fs::path file = dir_.path() / "night.json";
  write_file(file, golden("plain.json"));
  s->prefs.theme.set("custom");
  mount_tab();
  dialogs_.hold();
  // This click opens the held dialog. The next two show that the editor's Import and Export block
  // each other as well as themselves.
  dom_.click(button_named("Import"));  // the editor's
  dom_.click(button_named("Import"));
  dom_.click(button_named("Export"));
  settle();
  EXPECT_EQ(dialogs_.opens_asked, 1);
  EXPECT_TRUE(dialogs_.saves_asked.empty());

  // Another theme selected while the dialog is open: the editor, and its
  // task, are gone; the file picked after that is not imported.
  for (ui::NodeId b : dom_.find_all(ui::by_class("theme-option")))
    if (dom_.text(b) == "Light") dom_.click(b);
  EXPECT_FALSE(shows("custom-theme-actions"));
  dialogs_.release(file);
  // Nothing is expected to happen, so there is no condition to wait for; settling gives a task
  // that had survived the chance to import the file.
  settle();
  EXPECT_TRUE(saved().empty());
  // The click on "Light" selected this, and the late answer did not change it.
  EXPECT_EQ(theme(), "dark");

  // The tab's Import likewise answers one click at a time.
  dialogs_.hold();
  // The first hold was used up by the editor's dialog, so a new one is needed to keep this dialog
  // open across the second click.
  dom_.click(dom_.get(ui::by_class("theme-import")));
  dom_.click(dom_.get(ui::by_class("theme-import")));
  // The count runs on from the editor's dialog: one then, one now, and none for the second click.
  EXPECT_EQ(dialogs_.opens_asked, 2);
  dialogs_.release(file);
  ASSERT_TRUE(until([&] { return saved().size() == 1; }));
  EXPECT_EQ(saved()[0].name, "night");
  // No open_answer is set in this test, so this last dialog is cancelled at once and adds no
  // theme.
  dom_.click(dom_.get(ui::by_class("theme-import")));  // free again once done
  EXPECT_EQ(dialogs_.opens_asked, 3);
}

}  // namespace
}  // namespace kestrune::testing
