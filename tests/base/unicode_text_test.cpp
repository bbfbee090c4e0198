#include "base/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/locid.h>

namespace kestrune::base::unicode {
namespace {

TEST(FirstCodePoints, CountsCodePointsAndNeverSplitsASequence) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  const Case cases[] = {
      {"ascii", "10.0.0.1", 4, "10.0"},
      {"limit 0", "abc", 0, ""},
      {"empty", "", 5, ""},
      {"exact length", "h\u00e9llo", 5, "h\u00e9llo"},
      {"shorter than limit", "h\u00e9", 64, "h\u00e9"},
      {"two-byte", "\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},
      {"three-byte", "\u20ac\u20ac1", 1, "\u20ac"},
      {"four-byte", "\U0001F600\U0001F601", 1, "\U0001F600"},
      // A combining accent is a code point of its own, so the cut may leave it off.
      {"combining mark", "e\u0301x", 1, "e"},
      {"combining mark kept", "e\u0301x", 2, "e\u0301"},
      // Each part of a joined emoji counts: man, joiner, woman.
      {"joined emoji", "\U0001F468\u200D\U0001F469", 2, "\U0001F468\u200D"},
      // A sequence cut short by the sender is not cut further.
      {"truncated sequence", "a\xE2\x82", 2, "a\xE2\x82"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_code_points(c.text, c.limit), c.kept) << c.name;
}

TEST(ReplaceInvalid, EachBrokenSequenceBecomesOneReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"valid text unchanged", "Firefox \u2014 \U0001F600", "Firefox \u2014 \U0001F600"},
      {"empty", "", ""},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a" + fffd + "b"},
      {"cut three-byte sequence is one replacement", "a\xE2\x82", "a" + fffd},
      {"two bad bytes are two replacements", "\xFF\xFE", fffd + fffd},
      {"overlong encoding", "\xC0\xAFx", fffd + fffd + "x"},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_invalid(c.text), c.expected) << c.name;
}

// Case mapping follows Unicode's own rules whatever the process's locale,
// so every part of the program folds one name the same way.
TEST(CaseMapping, IgnoresTheProcessLocale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale before = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string lowered = lower("partyIz"), uppered = upper("istanbul"), sharp = upper("straße"),
                    mixed = lower("İstanbul ÇAY"), greek = upper("ὀδυσσεύς");
  icu::Locale::setDefault(before, status);
  EXPECT_EQ(lowered, "partyiz");
  EXPECT_EQ(uppered, "ISTANBUL");
  EXPECT_EQ(sharp, "STRASSE") << "full mappings: one letter may grow";
  EXPECT_EQ(mixed, "i\u0307stanbul çay");
  EXPECT_EQ(greek, "ὈΔΥΣΣΕΎΣ");
  EXPECT_EQ(lower("Az_09-~\x7f"), "az_09-~\x7f") << "ASCII maps its letters only";
  EXPECT_EQ(upper("az_09"), "AZ_09");
}

// Each code point read forwards, then backwards: broken bytes read as one
// negative value each, cut where the longest well-formed start ends, so a
// caller stepping through text never skips a good character after a bad one.
TEST(CodePoints, ReadForwardsAndBackwardsAlike) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<CodePoint> read;  // -1 for a broken piece
  };
  const Case cases[] = {
      {"ascii", "ab", {'a', 'b'}},
      {"two, three and four bytes", "\u00e9\u20ac\U0001F600", {0xE9, 0x20AC, 0x1F600}},
      {"stray continuation byte", "a\x80z", {'a', -1, 'z'}},
      {"cut sequence then ascii", "\xE2\x82z", {-1, 'z'}},
      {"overlong form", "\xC0\xAF", {-1, -1}},
      {"encoded surrogate", "\xED\xA0\x80", {-1, -1, -1}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {-1, -1, -1, -1}},
      {"nul", std::string("\0", 1), {0}},
  };
  for (const Case& c : cases) {
    std::vector<CodePoint> forwards;
    for (std::size_t at = 0; at < c.text.size();) forwards.push_back(next_code_point(c.text, at));
    EXPECT_EQ(forwards, c.read) << c.name;
    std::vector<CodePoint> backwards;
    for (std::size_t at = c.text.size(); at > 0;)
      backwards.insert(backwards.begin(), previous_code_point(c.text, at));
    EXPECT_EQ(backwards, c.read) << c.name << " (backwards)";
  }
  std::size_t end = 2, start = 0;
  EXPECT_EQ(next_code_point("ab", end), -1) << "at the end";
  EXPECT_EQ(end, 2u);
  EXPECT_EQ(previous_code_point("ab", start), -1) << "at the start";
  EXPECT_EQ(start, 0u);
  // Only the four bytes before the end are looked at; what precedes them
  // cannot change the last character.
  const std::string long_text = std::string(100, 'x') + "\U0001F600";
  std::size_t at = long_text.size();
  EXPECT_EQ(previous_code_point(long_text, at), 0x1F600);
  EXPECT_EQ(at, 100u);
}

TEST(CodePoints, ClassesFollowUnicodeProperties) {
  struct Case {
    const char* name;
    CodePoint c;
    bool white, alphanumeric;
  };
  const Case cases[] = {
      {"space", ' ', true, false},
      {"no-break space", 0xA0, true, false},
      {"ideographic space", 0x3000, true, false},
      {"zero-width space is no white space", 0x200B, false, false},
      {"latin letter", 'q', false, true},
      {"accented letter", 0xE9, false, true},
      {"han", 0x4E2D, false, true},
      {"arabic-indic digit", 0x0663, false, true},
      {"roman numeral", 0x216B, false, true},
      {"vulgar fraction", 0xBD, false, true},
      {"underscore", '_', false, false},
      {"emoji", 0x1F600, false, false},
      {"broken", -1, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_white_space(c.c), c.white) << c.name;
    EXPECT_EQ(is_alphanumeric(c.c), c.alphanumeric) << c.name;
  }
  EXPECT_EQ(find_white_space("ab\u00a0c d"), 2u);
  EXPECT_EQ(find_white_space("a\x80\u200bb"), 6u) << "none: the size";
  EXPECT_EQ(find_white_space(""), 0u);
  EXPECT_TRUE(is_continuation_byte('\x80'));
  EXPECT_TRUE(is_continuation_byte('\xBF'));
  EXPECT_FALSE(is_continuation_byte('\xC3'));
  EXPECT_FALSE(is_continuation_byte('a'));
}

TEST(CharsetConversion, ReadsNamedCharacterSetsAsUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8_of_utf16(u"caf\u00e9 \U0001F600"), "caf\u00e9 \U0001F600");
  EXPECT_EQ(utf8_of_utf16(std::u16string(1, char16_t{0xD800}) + u"x"), fffd + "x") << "lone surrogate";
  EXPECT_EQ(utf8_of_charset("caf\xE9", "ISO-8859-1"), "caf\u00e9");
  EXPECT_EQ(utf8_of_charset("\x80", "windows-1252"), "\u20ac");
  EXPECT_EQ(utf8_of_charset("caf\xC3\xA9", "no-such-charset"), "caf\u00e9") << "unknown: read as UTF-8";
  EXPECT_EQ(utf8_of_charset("a\xFF"
                            "b",
                            "UTF-8"),
            "a" + fffd + "b");
  EXPECT_EQ(utf8_of_charset("", "ISO-8859-1"), "");
  // Longer than one slice of the conversion: nothing is lost at the seams.
  const std::string latin(10000, '\xE9');
  std::string expected;
  for (int i = 0; i < 10000; ++i) expected += "\u00e9";
  EXPECT_EQ(utf8_of_charset(latin, "ISO-8859-1"), expected);
}

}  // namespace
}  // namespace kestrune::base::unicode
