#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::base::ascii {
namespace {

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      // The neighbours of both letter ranges stay as they are.
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      // UTF-8 letters, the dotted capital I among them, pass byte for byte.
      {"\u00c9t\u00e9 \u0130", "\u00c9t\u00e9 \u0130", "\u00c9T\u00e9 \u0130"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lower(c.text), c.lower) << c.text;
    EXPECT_EQ(upper(c.text), c.upper) << c.text;
  }
}

TEST(AsciiCase, ComparesWithoutRegardToCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Location", "lOCATION", true},
      {"", "", true},
      {"type", "types", false},
      {"@", "`", false},  // one bit apart like a letter pair, but not letters
      {"[", "{", false},
      {"\u00c9", "\u00e9", false},  // no folding beyond ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(AsciiCase, PrefixAndSuffix) {
  EXPECT_TRUE(istarts_with("KESTRUNE://signin/x", "kestrune://signin/"));
  EXPECT_TRUE(istarts_with("abc", ""));
  EXPECT_FALSE(istarts_with("kestrune:/", "kestrune://"));
  EXPECT_FALSE(istarts_with("xkestrune://", "kestrune://"));
  EXPECT_TRUE(iends_with("Geist.TTF", ".ttf"));
  EXPECT_FALSE(iends_with("ttf", ".ttf"));
  EXPECT_FALSE(iends_with("font.ttf.bak", ".ttf"));
}

TEST(AsciiClasses, SpacesAndAlphanumericsAreAsciiOnly) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    EXPECT_EQ(is_space(c), space) << i;
    EXPECT_EQ(is_alnum(c), alnum) << i;  // 0xA0 (no-break space in Latin-1) and UTF-8 bytes are neither
  }
}

}  // namespace
}  // namespace kestrune::base::ascii
