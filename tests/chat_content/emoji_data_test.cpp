// The compiled-in emoji table: lookups, shortcodes and the picker categories.
#include <gtest/gtest.h>

#include <set>

#include "chat_content/emoji_data.hpp"

namespace kestrune::chat_content::emoji_data {
namespace {

const std::string kThumbs = "\U0001F44D\uFE0F";  // the table's fully-qualified spelling
const std::string kSmile = "\U0001F604";

TEST(EmojiData, TableHoldsTheWholeSetWithToneVariantsAfterTheirBase) {
  const auto& t = table();
  ASSERT_EQ(t.size(), 3944U);
  std::size_t codes = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    codes += t[i].shortcodes.size();
    // A tone variant owns no shortcodes, and its predecessor must be either another variant or the
    // base. Row 0 cannot be a variant, so walking back from any variant ends at an entry whose
    // tone is neither none nor specific. The ASSERT must come first, since t[i - 1] is read below.
    if (t[i].tone == Tone::specific) {
      ASSERT_GT(i, 0U);
      EXPECT_TRUE(t[i].shortcodes.empty()) << t[i].name;
      EXPECT_NE(t[i - 1].tone, Tone::none) << t[i].name;
    }
  }
  // Summed over the whole table, so a shortcode lost or added in any entry shows here even where
  // no other test names it.
  EXPECT_EQ(codes, 1913U);
}

TEST(EmojiData, GlyphLookupKnowsUnqualifiedSpellings) {
  EXPECT_TRUE(is_glyph(kThumbs));
  EXPECT_TRUE(is_glyph("\u2764\uFE0F"));  // red heart
  EXPECT_TRUE(is_glyph("\u2764"));        // its unqualified spelling
  EXPECT_FALSE(is_glyph("a"));
  EXPECT_TRUE(is_glyph("\U0001F44D"));
  EXPECT_FALSE(is_glyph(kThumbs + kThumbs));
  // Every spelling Unicode lists: a sequence with several U+FE0F may drop any
  // of them, not only all or all but the first.
  EXPECT_EQ(spelling_count(), 5368U);
  struct Spelling {
    const char* text;
    const char* name;
  } listed[] = {
      {"\U0001F575\u200D\u2642\uFE0F", "man detective"},
      {"\U0001F441\u200D\U0001F5E8\uFE0F", "eye in speech bubble"},
      {"\U0001F3F3\u200D\u26A7\uFE0F", "transgender flag"},
      {"\U0001F6B6\U0001F3FB\u200D\u2640\u200D\u27A1\uFE0F", "woman walking: light skin tone, facing right"},
      {"\U0001F3CC\u200D\u2642\uFE0F", "man golfing"},
      {"\U0001F610", "neutral face"},  // shown as emoji by default: its bare form is the usual one
  };
  for (const auto& s : listed) {
    // Looked up by name because several spellings lead to one entry, whose own text may differ
    // from the one asked for. The ASSERT ends the test before a null entry is read.
    const Entry* e = find(s.text);
    ASSERT_NE(e, nullptr) << s.name;
    EXPECT_EQ(e->name, s.name);
  }
  EXPECT_FALSE(is_glyph("\u263A\uFE0E"));  // text presentation is not an emoji spelling
  // Man, joiner, woman, joiner, girl: 4 + 3 + 4 + 3 + 4 = 18 bytes. The man alone is an emoji of 4
  // bytes, so the length must come from the longest match and not the first one.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(emoji_length_at(family + "x"), family.size());
  EXPECT_EQ(emoji_length_at("x"), 0U);
}

TEST(EmojiData, ByShortcodeFoldsAsciiCase) {
  // Two codes of one entry give the same glyph, and it is the fully-qualified spelling with
  // U+FE0F, whichever code was typed.
  EXPECT_EQ(by_shortcode("thumbsup"), kThumbs);
  EXPECT_EQ(by_shortcode("+1"), kThumbs);
  EXPECT_EQ(by_shortcode("ThumbsUp"), kThumbs);
  EXPECT_EQ(by_shortcode("no_such_code"), std::nullopt);
}

TEST(EmojiData, ReplaceShortcodes) {
  const std::string token = "<:smile:0123abcd-0000-0000-0000-00000000cafe>";
  // In "::+1::" the first two colons enclose nothing, so the first stays as text and the second
  // opens "+1"; the last colon is left over. The token holds ":smile:" inside it and must still
  // come through byte for byte, or the custom emoji's id would be cut off from its name.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"::+1::", ":" + kThumbs + ":"},
      {"a :smile: b", "a " + kSmile + " b"},
      {":nope: :sm ile:", ":nope: :sm ile:"},
      {token, token},
      {"no colon", "no colon"},
      {":zz:smile:", ":zz" + kSmile},  // a failed candidate's closing colon opens the next
  };
  for (const auto& c : cases) EXPECT_EQ(replace_shortcodes(c.in), c.out) << c.in;
}

TEST(EmojiData, ConvertTrailingShortcode) {
  EXPECT_EQ(convert_trailing_shortcode("hi :smile:"), "hi " + kSmile);
  // No word boundary is needed before the opening colon, unlike the custom emoji's trailing query,
  // which refuses a colon after a letter.
  EXPECT_EQ(convert_trailing_shortcode("word:smile:"), "word" + kSmile);
  // Text without a known, closed code at its end gives nullopt and not the unchanged text, so a
  // caller can tell that there is nothing to replace.
  for (const char* none : {"hi :smile", "hi ::", "hi :nope:", "", ":"})
    EXPECT_EQ(convert_trailing_shortcode(none), std::nullopt) << none;
}

TEST(EmojiData, ShortcodeMatchesSkipTonesAndNeverRepeatAnEntry) {
  const auto m = shortcode_matches("hand");
  // The cap of 8 holds for each list on its own, so one query can give up to 16 entries.
  EXPECT_LE(m.prefix.size(), 8U);
  EXPECT_LE(m.contains.size(), 8U);
  // One set spans both lists: an entry with several codes may match by prefix with one and by
  // containing with another, yet may be offered only once.
  std::set<std::string_view> seen;
  for (const auto* list : {&m.prefix, &m.contains})
    for (const auto& [glyph, code] : *list) {
      EXPECT_TRUE(seen.insert(glyph).second) << code;
      EXPECT_NE(find(glyph)->tone, Tone::specific);
      EXPECT_NE(code.find("hand"), std::string_view::npos);
    }
  // Shorter codes come first, so the closest match to the typed text leads. Starting at 1 keeps
  // the comparison valid for an empty list too.
  for (std::size_t i = 1; i < m.prefix.size(); ++i)
    EXPECT_LE(m.prefix[i - 1].second.size(), m.prefix[i].second.size());
  // The empty query is a prefix of every code, so the prefix list fills to its cap and nothing is
  // left for the other list.
  const auto all = shortcode_matches("");
  EXPECT_EQ(all.prefix.size(), 8U);
  EXPECT_TRUE(all.contains.empty());
  EXPECT_EQ(shortcode_matches("zzzzqqq").prefix.size(), 0U);
}

TEST(EmojiData, CategoriesFollowTheNineGroups) {
  // In the order of CATEGORIES, since the loop pairs them by index. The sizes add up to 1914, well
  // below the table's 3944 rows, because the picker leaves tone variants out.
  const std::pair<const char*, std::size_t> want[] = {{"Smileys", 171}, {"People", 388},  {"Animals", 160},
                                                      {"Food", 131},    {"Travel", 219},  {"Activities", 85},
                                                      {"Objects", 266}, {"Symbols", 224}, {"Flags", 270}};
  ASSERT_EQ(CATEGORIES.size(), 9U);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(CATEGORIES[i].label, want[i].first);
    EXPECT_EQ(CATEGORIES[i].emojis.size(), want[i].second) << want[i].first;
    EXPECT_EQ(CATEGORIES[i].icon, CATEGORIES[i].emojis.front().emoji);
  }
  EXPECT_EQ(CATEGORIES[0].icon, "\U0001F600");
  const std::string wave = "\U0001F44B";
  std::size_t waves = 0;
  // A toned wave starts with the same code point followed by a modifier, so a variant that slipped
  // in would raise the count above 1.
  for (const auto& e : CATEGORIES[1].emojis) waves += e.emoji.starts_with(wave) ? 1 : 0;
  EXPECT_EQ(waves, 1U);  // no tone variants
  for (const auto& e : CATEGORIES[7].emojis)
    if (e.emoji == "\U0001F3E7") EXPECT_EQ(e.keywords, (std::vector<std::string_view>{"ATM", "sign", "atm"}));
}

}  // namespace
}  // namespace kestrune::chat_content::emoji_data
