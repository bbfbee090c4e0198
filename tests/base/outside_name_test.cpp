// Names from other people as the program shows them and as it proposes them
// for files.
#include <gtest/gtest.h>

#include "base/outside_name.hpp"

namespace kestrune::base::outside_name {
namespace {

TEST(OutsideName, ShownWithoutControlsAndWithBidiControlsWrittenOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"ada", "ada"},
      {"PWNED\u202Efdp.exe", "PWNED[U+202E]fdp.exe"},
      {"a\nb\tc\x01\x7f\u0085d", "abcd"},  // C0, DEL and C1 controls
      {"\u2066x\u2069\u200F", "[U+2066]x[U+2069][U+200F]"},
      {"bad\xff\xc3", "bad\uFFFD\uFFFD"},
      {"\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD"},  // right-to-left letters stay
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shown(text), expected) << text;
  EXPECT_EQ(isolated("\u202Eada"), "\u2068[U+202E]ada\u2069");
}

TEST(OutsideName, WithoutControlsDropsC0AndC1AndKeepsLinesOnlyWhereAsked) {
  struct Case {
    std::string text;
    std::string one_line;  // Breaks::space
    std::string lines;     // Breaks::keep
    std::string written;   // Breaks::as_written
  } cases[] = {
      {"ada", "ada", "ada", "ada"},
      // ESC goes, what followed it stays text
      {"\x1b[31mred\x1b[0m", "[31mred[0m", "[31mred[0m", "[31mred[0m"},
      {"a\x01\x07\x08\x7f\u0080\u009bb", "ab", "ab", "ab"},  // C0, DEL, C1
      {"one\ntwo", "one two", "one\ntwo", "one\ntwo"},
      {"one\r\ntwo\rthree\u0085four", "one two three four", "one\ntwo\nthree\nfour", "one\ntwo\nthree\nfour"},
      {"a\tb\vc\fd", "a b c d", "a b\nc\nd", "a\tb\nc\nd"},
      {"\r\n\r\n", "  ", "\n\n", "\n\n"},
      {"PWNED\u202Efdp.exe\u2066x\u2069", "PWNED\u202Efdp.exe\u2066x\u2069",
       "PWNED\u202Efdp.exe\u2066x\u2069",
       "PWNED\u202Efdp.exe\u2066x\u2069"},  // bidi controls are the element's to isolate
      {"bad\xff\xc3", "bad\uFFFD\uFFFD", "bad\uFFFD\uFFFD", "bad\uFFFD\uFFFD"},
      {std::string("nul\0byte", 8), "nulbyte", "nulbyte", "nulbyte"},
      {"\u2028\u00a0\u200b\u05E9", "\u2028\u00a0\u200b\u05E9", "\u2028\u00a0\u200b\u05E9",
       "\u2028\u00a0\u200b\u05E9"},  // no Cc
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_controls(c.text), c.one_line) << c.text;
    EXPECT_EQ(without_controls(c.text, Breaks::keep), c.lines) << c.text;
    EXPECT_EQ(without_controls(c.text, Breaks::as_written), c.written) << c.text;
  }
}

// A text of several lines (a message in a notification): each line shown
// as a name is and isolated on its own, since a line break ends an isolate.
TEST(OutsideName, LinesAreEachShownAndIsolated) {
  struct Case {
    std::string text;
    std::string shown;
    std::string isolated;
  } cases[] = {
      {"hi", "hi", "\u2068hi\u2069"},
      {"a\u202Eb\r\nc\u2066d", "a[U+202E]b\nc[U+2066]d", "\u2068a[U+202E]b\u2069\n\u2068c[U+2066]d\u2069"},
      {"one\n\ntwo\x1b\t.", "one\n\ntwo .",
       "\u2068one\u2069\n\n\u2068two .\u2069"},  // an empty line stays empty
      {"\n", "\n", "\n"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_lines(c.text), c.shown) << c.text;
    EXPECT_EQ(isolated_lines(c.text), c.isolated) << c.text;
  }
}

TEST(OutsideName, FileNamesAreSafeToProposeAndFitTheFileSystem) {
  struct Case {
    std::string text;
    std::string extension;
    std::string file;
  } cases[] = {
      {"notes.txt", "", "notes.txt"},
      {"a/b\\c|d<e>f\"g?h*i:j", "", "a_b_c_d_e_f_g_h_i_j"},
      {"  PWNED\u202Efdp.exe\n ", "", "PWNED[U+202E]fdp.exe"},
      {"..", "", "fallback"},
      {" \u00a0\x02 ", ".zip", "fallback"},
      {"Cats", ".zip", "Cats.zip"},
      {std::string(300, 'x'), "", std::string(255, 'x')},
      {std::string(300, 'x'), ".json", std::string(250, 'x') + ".json"},
      {std::string(254, 'x') + "\u00e9", "", std::string(254, 'x')},  // never half a character
      {std::string(253, 'x') + "\u00e9", "", std::string(253, 'x') + "\u00e9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_name(c.text, "fallback", c.extension), c.file) << c.text << " + " << c.extension;
  EXPECT_EQ(last_path_part("/etc/cron.d/x"), "x");
  EXPECT_EQ(last_path_part("C:\\Users\\bob\\n.txt"), "n.txt");
  EXPECT_EQ(last_path_part("dir/"), "");
}

}  // namespace
}  // namespace kestrune::base::outside_name
