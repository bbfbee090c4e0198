// Bidirectional controls: which code points count and how they are shown.
#include <gtest/gtest.h>

#include "base/bidi.hpp"

namespace kestrune::base::bidi {
namespace {

TEST(Bidi, ControlsAreFoundAndWrittenOut) {
  struct Case {
    std::string text;
    bool has;
    std::string shown;
  } cases[] = {
      {"plain.pdf", false, "plain.pdf"},
      {"invoice\u202Efdp.exe", true, "invoice[U+202E]fdp.exe"},
      {"\u200E\u200F\u061C", true, "[U+200E][U+200F][U+061C]"},
      {"a\u2066b\u2069c\u202Ad\u202C", true, "a[U+2066]b[U+2069]c[U+202A]d[U+202C]"},
      {"\u05E9\u05DC\u05D5\u05DD", false,
       "\u05E9\u05DC\u05D5\u05DD"},                // right-to-left letters are no controls
      {"\u200D\u00AD", false, "\u200D\u00AD"},     // nor are other invisible characters
      {"bad\xff\u202E", true, "bad\xff[U+202E]"},  // a stray byte passes unchanged
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_control(c.text), c.has) << c.text;
    EXPECT_EQ(show_controls(c.text), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace kestrune::base::bidi
