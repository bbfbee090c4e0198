#include "base/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace kestrune::base::unicode
