// The root page's own pieces: colours that may go into the inline theme,
// the palette forms, the font rules, and the colour the window shows before
// the page paints.
#include <gtest/gtest.h>

#include "app/root_page.hpp"
#include "app/window_config.hpp"

namespace kestrune::testing {
namespace {

using app::page::font_css;
using app::page::theme_attrs;
using app::page::valid_css_color;

TEST(RootPageColours, OnlyColourValuesPass) {
  // The accepted hex lengths are 3, 4, 6 and 8 digits in either letter case; names and colour
  // functions pass with comma, space or slash separators.
  for (const char* ok : {"#fff", "#ffff", "#1e1f22", "#1E1F22cc", "red", "transparent", "rgb(1, 2, 3)",
                         "rgba(19, 17, 26, 0.82)", "hsl(120deg 50% 40% / 0.5)", "oklch(0.7 0.1 200)"})
    EXPECT_TRUE(valid_css_color(ok)) << ok;
  // Lengths 2 and 5 fail, as does a non-hex digit. The others could do more than give a colour: a
  // semicolon or brace ends the declaration, and an unclosed parenthesis swallows what follows it.
  for (const char* bad :
       {"", "#12", "#12345", "#ggg", "red; background: url(x)", "rgb(1,2,3); --x: 1", "url(http://x)",
        "rgb(1,2,3)) }", "expression(alert(1))", "red }", "\"red\"", "rgb(1 2 3", "var(--x)"})
    EXPECT_FALSE(valid_css_color(bad)) << bad;
}

TEST(RootPageColours, APaletteKeepsItsColoursAndABadOneFallsBack) {
  models::CustomTheme custom;
  custom.accent = "#123456";
  // Pasted in as it stands, this would close the rule and open one that hides the body. The
  // fallback is per colour: red returns to the default of a fresh CustomTheme while the accent set
  // above survives.
  custom.red = "red; } body { display: none";
  const auto plain = theme_attrs("custom", custom, {}, {});
  ASSERT_TRUE(plain.style);
  EXPECT_NE(plain.style->find("--accent: #123456;"), std::string::npos);
  EXPECT_NE(plain.style->find("--red: " + models::CustomTheme{}.red + ";"), std::string::npos);
  EXPECT_EQ(plain.style->find("display"), std::string::npos);
  EXPECT_EQ(plain.style->find("glow"), std::string::npos) << "the plain form has twelve variables";
  EXPECT_FALSE(plain.glass);

  // The plain palette is the second argument and the fancy one the third, so finding #123456 below
  // shows that the third was read.
  const auto fancy = theme_attrs("custom-fancy", {}, custom, {});
  EXPECT_TRUE(fancy.glass);
  EXPECT_NE(fancy.style->find("--bg-active: color-mix(in srgb, #123456 22%, transparent);"),
            std::string::npos);
  EXPECT_NE(fancy.style->find("background: radial-gradient("), std::string::npos);

  models::SavedTheme saved;
  saved.id = 7;
  saved.fancy = true;
  saved.palette.bg_primary = "#010203";
  // The number after "saved-" is matched against the id, and the saved theme's own fancy flag
  // turns glass on.
  const auto found = theme_attrs("saved-7", {}, {}, {saved});
  EXPECT_TRUE(found.glass);
  EXPECT_TRUE(found.style->starts_with("--bg-primary: #010203;"));
  // No stored theme has id 8, so there is no inline style at all, rather than a default palette.
  const auto gone = theme_attrs("saved-8", {}, {}, {saved});
  EXPECT_FALSE(gone.style);
  EXPECT_FALSE(gone.glass);
  for (const char* built_in : {"obsidian", "emerald", "ruby"})
    EXPECT_TRUE(theme_attrs(built_in, {}, {}, {}).glass);
  EXPECT_FALSE(theme_attrs("ultra-dark", {}, {}, {}).glass);
}

TEST(RootPageFonts, FacesOfTheChosenFamiliesOnceEach) {
  using settings::fonts::FontFile;
  const std::string tail = "'Geist', 'Segoe UI', system-ui, sans-serif;}\n";
  EXPECT_EQ(font_css(std::nullopt, std::nullopt, {}),
            ".app{--font:\"Kestrune Brush\"," + tail +
                ".chat-messages,.chat-input-wrap{--font:\"Kestrune Brush Text\"," + tail);
  // With only the first family set, the chat rule follows it instead of using its own default,
  // "Kestrune Brush Text".
  EXPECT_EQ(font_css("System Sans", std::nullopt, {}),
            ".app{--font:\"System Sans\"," + tail +
                ".chat-messages,.chat-input-wrap{--font:\"System Sans\"," + tail);

  const std::vector<FontFile> installed{
      {"a.ttf", "Mine", 400, false}, {"a-i.ttf", "Mine", 400, true}, {"other.ttf", "Other", 400, false}};
  const auto css = font_css("Mine", "Mine", installed);
  // Position 0 puts the faces ahead of the .app rules, regular before italic as in the installed
  // list.
  EXPECT_EQ(css.find("@font-face{font-family:\"Mine\";src:url(\"/kestrune-fonts/"
                     "a.ttf\");font-weight:400;font-style:normal;}\n"
                     "@font-face{font-family:\"Mine\";src:url(\"/kestrune-fonts/"
                     "a-i.ttf\");font-weight:400;font-style:italic;}\n"),
            0u);
  EXPECT_EQ(css.find("other.ttf"), std::string::npos);

  // The quote would end the CSS string early. Quotes, braces, angle brackets and the semicolon are
  // dropped and the letters kept, leaving Evilx.
  const auto hostile = font_css("Evil\"}{<x>;", std::nullopt, {});
  EXPECT_NE(hostile.find(".app{--font:\"Evilx\","), std::string::npos) << hostile;
}

TEST(RootPageColours, TheWindowStartsInTheChosenThemesBackground) {
  models::Prefs prefs;
  prefs.custom_theme.bg_primary = "#101010";
  // Each palette gets a different background, so a case that read the wrong one would fail.
  prefs.custom_fancy_theme.bg_primary = "#202020";
  models::SavedTheme saved;
  saved.id = 7;
  saved.palette.bg_primary = "#303030";
  prefs.saved_themes = {saved};
  struct Case {
    const char* theme;
    const char* background;
  };
  // An unknown name and a saved id with no entry both give the same background as "dark".
  for (const Case& c :
       {Case{"obsidian", "#08070c"}, Case{"ultra-dark", "#000000"}, Case{"dark", "#1e1f22"},
        Case{"no-such-theme", "#1e1f22"}, Case{"custom", "#101010"}, Case{"custom-fancy", "#202020"},
        Case{"saved-7", "#303030"}, Case{"saved-8", "#1e1f22"}}) {
    prefs.theme = c.theme;
    EXPECT_EQ(app::theme_background(prefs), c.background) << c.theme;
  }
  // A hand-set colour that is no CSS colour never reaches the window.
  prefs.theme = "custom";
  prefs.custom_theme.bg_primary = "red; } window { color: red";
  EXPECT_EQ(app::theme_background(prefs), "#1e1f22");
}

}  // namespace
}  // namespace kestrune::testing
