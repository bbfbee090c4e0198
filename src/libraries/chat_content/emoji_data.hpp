#pragma once
// The program's Unicode emoji table (compiled in from assets/emoji/), its
// shortcodes and the picker's categories.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::chat_content::emoji_data {

enum class Tone : std::uint8_t { none, base, specific };  // base: the default (yellow) tone

inline constexpr std::size_t kGroups = 9;

struct Entry {
  std::string_view emoji;  // one emoji sequence, as the table spells it
  std::string_view name;   // "grinning face"
  std::uint8_t group =
      0;  // 0 to 8: Smileys, People, Animals, Food, Travel, Activities, Objects, Symbols, Flags
  Tone tone = Tone::none;
  std::span<const std::string_view> shortcodes;  // lower case, in the table's order
};

// Every entry in the table's fixed order.
[[nodiscard]] const std::vector<Entry>& table();

// The entry spelled exactly `glyph` (tone variants and unqualified spellings
// included), or null.
[[nodiscard]] const Entry* find(std::string_view glyph);
[[nodiscard]] inline bool is_glyph(std::string_view text) { return find(text) != nullptr; }
// How many spellings `find` knows.
[[nodiscard]] std::size_t spelling_count();

// The byte length of the longest table emoji that starts `text` (at most 15
// code points are tried), or 0.
[[nodiscard]] std::size_t emoji_length_at(std::string_view text);

// The glyph of a shortcode (without colons; ASCII case ignored).
[[nodiscard]] std::optional<std::string_view> by_shortcode(std::string_view code);

struct ShortcodeMatches {
  std::vector<std::pair<std::string_view, std::string_view>> prefix;    // (glyph, shortcode)
  std::vector<std::pair<std::string_view, std::string_view>> contains;  // only while prefix has fewer than 8
};
// Shortcodes starting with the query (at most 8, shortest first) and, while
// fewer than 8 were found, those containing it (at most 8); tone variants skipped.
[[nodiscard]] ShortcodeMatches shortcode_matches(std::string_view query);

// Every ":code:" naming an emoji replaced by it; custom-emoji tokens copied.
[[nodiscard]] std::string replace_shortcodes(std::string_view text);

// When the text ends with a complete ":code:" naming an emoji, the text with
// it replaced by the glyph.
[[nodiscard]] std::optional<std::string> convert_trailing_shortcode(std::string_view text);

// The picker's tabs.
struct CategoryEmoji {
  std::string_view emoji;
  std::vector<std::string_view> keywords;  // the name's words, then the first shortcode
};
struct EmojiCategory {
  std::string_view label;
  std::string_view icon;  // the first entry's emoji
  std::vector<CategoryEmoji> emojis;
};

// The once-built, never-changed list of categories, one per group in order.
[[nodiscard]] const std::vector<EmojiCategory>& categories();
struct Categories {
  const std::vector<EmojiCategory>& operator*() const { return categories(); }
  const std::vector<EmojiCategory>* operator->() const { return &categories(); }
  [[nodiscard]] auto begin() const { return categories().begin(); }
  [[nodiscard]] auto end() const { return categories().end(); }
  [[nodiscard]] std::size_t size() const { return categories().size(); }
  const EmojiCategory& operator[](std::size_t i) const { return categories()[i]; }
};
inline constexpr Categories CATEGORIES{};

}  // namespace kestrune::chat_content::emoji_data
