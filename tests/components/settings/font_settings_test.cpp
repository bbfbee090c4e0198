// Font import (names, checks, copies that never share a name) and the font
// section of the General tab over a private set of installed fonts.
#include <fstream>

#include "components/settings/font_import.hpp"
#include "components/settings/font_settings.hpp"
#include "settings/fonts.hpp"
#include "settings_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using components::settings::add_installed_font;
using components::settings::font_base_name;
using components::settings::FontSettings;
using components::settings::import_font_file;
using kestrune::settings::fonts::FontFile;
using ui::by_attr;
using ui::by_class;
using ui::by_tag;
using ui::by_text;

// KESTRUNE_TEST_DATA must be set in the environment of the test run; without it `getenv` returns
// null, from which no path can be built.
std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(std::getenv("KESTRUNE_TEST_DATA")) / "fonts" / name;
}

// A folder that does not exist gives an empty list, the same as an empty one. The names are sorted
// because a directory is listed in no fixed order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

TEST(FontImport, CopyNamesAreSafeAndFree) {
  struct Case {
    std::string picked, base;
  };
  // Characters that don't fit become underscores, so "My Font!" gives "My_Font_". Marks at the
  // start are dropped but those at the end stay, as "--Cool__Font--" shows. A name with nothing
  // usable left, as with "___" or two Chinese characters, becomes "font".
  for (const auto& c : std::vector<Case>{{"My Font!.TTF", "My_Font_"},
                                         {"--Cool__Font--.otf", "Cool__Font--"},
                                         {"a.b.ttf", "a_b"},
                                         {".hidden.ttf", "hidden"},
                                         {"___.ttf", "font"},
                                         {"\u5b57\u4f53.otf", "font"}})
    EXPECT_EQ(font_base_name(c.picked), c.base) << c.picked;

  TempDir dir;
  const auto fonts = dir.path() / "fonts";
  const auto picked = dir.path() / "My Font!.TTF";
  std::filesystem::copy_file(fixture("FixtureSans-Bold.ttf"), picked);
  std::vector<std::string> made;
  // The same file three times: the first copy gets the plain name, the next ones get "-2" and "-3"
  // before the extension, which is written in lower case.
  for (int i = 0; i < 3; ++i) {
    auto face = import_font_file(picked, fonts);
    ASSERT_TRUE(face) << face.error();
    EXPECT_EQ(face->family, "Fixture Sans");
    EXPECT_EQ(face->weight, 700);
    // The name made by the import also has to pass the check for stored names, or the copy would
    // be listed but could not be used by it.
    EXPECT_TRUE(kestrune::settings::fonts::valid_file_name(face->file_name));
    made.push_back(face->file_name);
  }
  EXPECT_EQ(made, (std::vector<std::string>{"My_Font_.ttf", "My_Font_-2.ttf", "My_Font_-3.ttf"}));
  // In sorted order the numbered copies come first, because "-" sorts before ".".
  EXPECT_EQ(names_in(fonts), (std::vector<std::string>{"My_Font_-2.ttf", "My_Font_-3.ttf", "My_Font_.ttf"}))
      << "no temporary file stays behind";
  // Compares the last copy with the source byte for byte, so an import that stores an altered or
  // cut file fails.
  std::ifstream a(fonts / "My_Font_-3.ttf", std::ios::binary),
      b(fixture("FixtureSans-Bold.ttf"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
            std::string(std::istreambuf_iterator<char>(b), {}));
}

TEST(FontImport, RefusalsComeInOrderAndLeaveNothing) {
  TempDir dir;
  const auto fonts = dir.path() / "fonts";
  // Makes a file of an exact size without writing it all: `resize_file` extends the ten bytes of
  // text with zeros. The temporary stream has closed by then, so nothing is flushed after the
  // resize.
  const auto make = [&](const std::string& name, std::uintmax_t size) {
    const auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << "not a font";
    std::filesystem::resize_file(p, size);
    return p;
  };
  struct Case {
    std::filesystem::path picked;
    std::string error;
  };
  // The size is judged before the extension, so a 40 MiB .woff2 is called too large. The limit is
  // inclusive: 31457280 bytes get as far as being read as a font, and one more byte does not.
  // ".ttf" counts as a name without an extension, and "font." has an empty one. A missing file
  // passes by its name and gives the system's error.
  const std::vector<Case> cases{
      {make(".ttf", 100), "Pick a .ttf or .otf file"},
      {make("font.", 100), "Pick a .ttf or .otf file"},
      {make("Font.woff2", 100), "Pick a .ttf or .otf file"},
      {make("Big.woff2", 40ull << 20), "File is too large (max 30 MB)"},
      {make("Over.ttf", (30ull << 20) + 1), "File is too large (max 30 MB)"},
      {make("Exact.ttf", 30ull << 20), "That file isn't a font Kestrune can read"},
      {make("notes.ttf", 100), "That file isn't a font Kestrune can read"},
      {fixture("Blank.ttf"), "That file isn't a font Kestrune can read"},
      {dir.path() / "gone.ttf", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto face = import_font_file(c.picked, fonts);
    ASSERT_FALSE(face) << c.picked;
    EXPECT_EQ(face.error(), c.error) << c.picked;
  }
  // Holds whether the folder was never made or was left empty, since `names_in` treats both alike.
  EXPECT_TRUE(names_in(fonts).empty());
}

TEST(FontImport, AddedFacesKeepFamilyThenWeightOrder) {
  // The list starts out of order, with weight 400 before 300, so adding must sort the whole of it
  // and not just find a place for the new face. "Alpha" and "alpha" count as one family here.
  std::vector<FontFile> list{{"a.ttf", "Alpha", 400, false}, {"b.ttf", "alpha", 300, false}};
  add_installed_font(list, {"c.ttf", "beta", 400, false});
  add_installed_font(list, {"d.ttf", "Inter", 400, false});
  add_installed_font(list, {"e.ttf", "Inter", 400, true});
  std::vector<std::string> order;
  for (const auto& f : list) order.push_back(f.file_name);
  // "beta" comes before "Inter", which holds only when case is ignored, as a capital sorts first
  // by its bytes. With family and weight equal, the upright face stands before the italic.
  EXPECT_EQ(order, (std::vector<std::string>{"b.ttf", "a.ttf", "c.ttf", "d.ttf", "e.ttf"}));
}

// The installed families come from a private fontconfig set-up over two
// fixture faces and DejaVu Sans. The list is computed once per process, so the
// set-up is made before any test of the binary runs.
class PrivateFonts : public ::testing::Environment {
 public:
  void SetUp() override {
    std::filesystem::create_directories(installed_.path() / "faces");
    for (const char* f : {"FixtureSans-Regular.ttf", "alpha-Italic.otf"})
      std::filesystem::copy_file(fixture(f), installed_.path() / "faces" / f);
    // A system without DejaVu Sans at that path is accepted: the copy fails silently and the two
    // fixture faces remain.
    std::error_code ignored;
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               installed_.path() / "faces/DejaVuSans.ttf", ignored);
    std::ofstream(installed_.path() / "fonts.conf")
        << "<?xml version=\"1.0\"?><fontconfig><dir>" << (installed_.path() / "faces").string()
        << "</dir><cachedir>" << (installed_.path() / "cache").string() << "</cachedir></fontconfig>";
    // Set last, when the faces and the finished configuration are on disk, because fontconfig
    // reads the file this variable names when it is first initialised.
    env_.emplace("FONTCONFIG_FILE", (installed_.path() / "fonts.conf").string());
  }

 private:
  // Declared before `env_`, so the variable is restored before the folder it points into is
  // deleted.
  TempDir installed_;
  std::optional<ScopedEnv> env_;
};
// Registered while globals are initialised, which is before RUN_ALL_TESTS starts. GoogleTest takes
// ownership of the object and deletes it; the pointer is kept only so there is something to
// initialise.
[[maybe_unused]] const auto* const kPrivateFonts = ::testing::AddGlobalTestEnvironment(new PrivateFonts);

class FontSectionTest : public SettingsScreenTest {
 protected:
  void SetUp() override { mount_tab(FontSettings); }
  // Goes from the label to its parent and then to the select inside, because the pickers have no
  // names of their own to tell them apart.
  ui::NodeId select_of(const std::string& label) {
    return dom_.get(by_tag("select"), dom_.parent(dom_.get(by_class("settings-label") && by_text(label))));
  }
  // A missing group gives an empty list, just like a group without options. Tests that care about
  // the difference look for the optgroup itself.
  std::vector<std::string> group_names(ui::NodeId select, const std::string& group) {
    std::vector<std::string> out;
    const auto g = dom_.find(by_tag("optgroup") && by_attr("label", group), select);
    if (!g) return out;
    for (auto o : dom_.find_all(by_tag("option"), *g)) out.push_back(dom_.text(o));
    return out;
  }
  // The installed families arrive after the tab is mounted. Tests that compare the groups or
  // depend on what is installed must wait here first.
  bool loaded() {
    return until([&] { return !group_names(select_of("App font"), "Installed").empty(); });
  }
  // Found by its place beside the "Added fonts" heading and not by its label, since `add` watches
  // that label change.
  ui::NodeId add_button() {
    return dom_.get(by_tag("button"), dom_.parent(dom_.get(by_text("Added fonts"))));
  }
  // The import is over when the button carries its usual label again. The assertion is fatal only
  // to this helper, so a test goes on after a time-out and its own checks have to catch that.
  void add(const std::filesystem::path& picked) {
    dialogs_->pick = picked;
    click(add_button());
    ASSERT_TRUE(until([&] { return dom_.text(add_button()) == "Add font file\u2026"; }));
    settle();
  }
  // Places the copy beside the "fonts" folder, not in it, so a file found in "fonts" later was put
  // there by the import.
  std::filesystem::path user_font_copy(const std::string& from, const std::string& as) {
    const auto p = dir_.path() / as;
    std::filesystem::copy_file(fixture(from), p, std::filesystem::copy_options::overwrite_existing);
    return p;
  }
};

TEST_F(FontSectionTest, PickersOfferBuiltInAddedAndInstalledFamilies) {
  // The node is looked up once and used through all later updates, so the picker must be updated
  // in place and not rebuilt.
  const auto app = select_of("App font");
  EXPECT_TRUE(dom_.find(by_text("Loading installed fonts\u2026"), app).has_value());
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(dom_.find(by_text("Loading installed fonts\u2026"), app).has_value());
  EXPECT_EQ(group_names(app, "Built-in"),
            (std::vector<std::string>{"Kestrune Brush", "Kestrune Brush Text", "Geist"}));
  EXPECT_FALSE(dom_.find(by_tag("optgroup") && by_attr("label", "Added"), app));
  const auto installed = group_names(app, "Installed");
  // Searched for one by one, not compared as a list, because DejaVu Sans may be missing from the
  // private set.
  EXPECT_NE(std::ranges::find(installed, "Fixture Sans"), installed.end());
  EXPECT_NE(std::ranges::find(installed, "alpha Serif"), installed.end());
  EXPECT_EQ(std::ranges::find(installed, "Geist"), installed.end());

  // An added family moves out of "Installed"; a regular and a bold face give two rows.
  s->prefs.installed_fonts.set(
      {{"F.ttf", "Fixture Sans", 400, false}, {"F-2.ttf", "Fixture Sans", 700, false}});
  settle();
  EXPECT_EQ(group_names(app, "Added"), std::vector<std::string>{"Fixture Sans"});
  const auto now_installed = group_names(app, "Installed");
  EXPECT_EQ(std::ranges::find(now_installed, "Fixture Sans"), now_installed.end());
  // The usual weight of 400 is left out of an upright face's label and others are shown. Both rows
  // stand for a single entry in the picker's "Added" group.
  EXPECT_EQ(texts("sound-choice-file"), (std::vector<std::string>{"Fixture Sans", "Fixture Sans 700"}));
  EXPECT_EQ(dom_.attr(dom_.get(by_class("sound-choice-file")), "title"), "F.ttf");

  // A stored family known nowhere is offered right after the default, selected.
  s->prefs.ui_font.set("Gone Sans");
  settle();
  const auto options = dom_.child_elements(app);
  // The default is option 0, so the unknown family has to be option 1; the size is checked before
  // indexing.
  ASSERT_GE(options.size(), 2u);
  EXPECT_EQ(dom_.text(options[1]), "Gone Sans");
  EXPECT_TRUE(dom_.attr(options[1], "selected").has_value());
  EXPECT_EQ(dom_.text(dom_.child_elements(select_of("Chat font"))[0]), "Same as app font");
  // The empty value is the default option. It clears the preference instead of storing an empty
  // name, and the chat font's default text goes from following the app font to naming the built-in
  // one.
  type(app, "");
  EXPECT_FALSE(s->prefs.ui_font.peek());
  EXPECT_EQ(dom_.text(dom_.child_elements(select_of("Chat font"))[0]), "Default (Kestrune Brush Text)");
  type(select_of("Chat font"), "Geist");
  EXPECT_EQ(s->prefs.chat_font.peek(), "Geist");
}

TEST_F(FontSectionTest, AddingAFontAdoptsItOnlyWithoutAnAppFontAndErrorsStay) {
  ASSERT_TRUE(loaded());
  EXPECT_EQ(dialogs_->asked.size(), 0u);
  add(user_font_copy("Broken.ttf", "Broken.ttf"));
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0].filters,
            (std::vector<desktop::file_chooser::FileFilter>{{"Font", {"*.ttf", "*.otf"}}}));
  EXPECT_EQ(dom_.text(dom_.get(by_class("error-text"))), "That file isn't a font Kestrune can read");
  // An empty `pick` acts as a cancelled dialog. Nothing was tried, so the earlier error still
  // applies.
  dialogs_->pick.reset();
  click(add_button());
  EXPECT_TRUE(shows("error-text")) << "a cancelled dialog keeps the last error";

  // No app font is chosen yet, as the broken file before it set none, so this first good one is
  // adopted. The successful import also clears the error.
  add(user_font_copy("FixtureSans-Bold.ttf", "Fixture Bold.ttf"));
  EXPECT_FALSE(shows("error-text"));
  EXPECT_EQ(s->prefs.ui_font.peek(), "Fixture Sans");
  ASSERT_EQ(s->prefs.installed_fonts.peek().size(), 1u);
  // The stored name has its space replaced, while the picker goes by the family read from inside
  // the file.
  EXPECT_EQ(s->prefs.installed_fonts.peek()[0].file_name, "Fixture_Bold.ttf");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "fonts" / "Fixture_Bold.ttf"));

  // The second font is listed but does not displace the choice. It comes first in the list, as
  // "alpha Serif" sorts before "Fixture Sans". An italic face shows its weight even at 400.
  add(user_font_copy("alpha-Italic.otf", "alpha-Italic.otf"));
  EXPECT_EQ(s->prefs.ui_font.peek(), "Fixture Sans") << "a chosen app font is left alone";
  EXPECT_EQ(texts("sound-choice-file"),
            (std::vector<std::string>{"alpha Serif 400 italic", "Fixture Sans 700"}));
}

TEST_F(FontSectionTest, RemovingTheLastFileOfAChosenFamilyResetsTheChoices) {
  ASSERT_TRUE(loaded());
  std::filesystem::create_directories(dir_.path() / "fonts");
  // The content does not matter: the faces are set in the state directly, and removal only has to
  // find the files by name.
  for (const char* name : {"My.ttf", "My-2.ttf"}) std::ofstream(dir_.path() / "fonts" / name) << "x";
  // The third entry's name would lead out of the "fonts" folder to a file directly in `dir_`,
  // which the end of the test uses.
  s->prefs.installed_fonts.set({{"My.ttf", "My Face", 400, false},
                                {"My-2.ttf", "My Face", 700, false},
                                {"../escape.ttf", "Other", 400, false}});
  s->prefs.ui_font.set("My Face");
  s->prefs.chat_font.set("My Face");
  settle();
  // Looks the rows up again on each call, so after a removal index 0 is the next remaining row.
  const auto remove = [&](std::size_t row) {
    click(dom_.get(by_attr("title", "Remove font"), dom_.find_all(by_class("sound-choice-body"))[row]));
  };
  remove(0);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "fonts" / "My.ttf"));
  EXPECT_EQ(s->prefs.ui_font.peek(), "My Face") << "one face of the family is left";
  // Takes the 700 face, the family's last. Only now do both preferences fall back, since nothing
  // provides "My Face" any more.
  remove(0);
  EXPECT_FALSE(s->prefs.ui_font.peek());
  EXPECT_FALSE(s->prefs.chat_font.peek());
  // Created at the very place "../escape.ttf" points to. The entry must leave the list while this
  // file stays.
  std::ofstream(dir_.path() / "escape.ttf") << "keep";
  remove(0);
  EXPECT_TRUE(s->prefs.installed_fonts.peek().empty());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "escape.ttf")) << "an unsafe name deletes nothing";

  // A removed family that is also installed stays chosen.
  s->prefs.installed_fonts.set({{"F.ttf", "Fixture Sans", 400, false}});
  s->prefs.ui_font.set("Fixture Sans");
  settle();
  // "Fixture Sans" is among the fontconfig faces, so the choice can still be shown without the
  // added file. This relies on the wait for the installed list at the top. "F.ttf" was never
  // written, so a missing file does not stop the removal.
  remove(0);
  EXPECT_EQ(s->prefs.ui_font.peek(), "Fixture Sans");
}

}  // namespace
}  // namespace kestrune::testing
