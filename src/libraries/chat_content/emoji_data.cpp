/*
 * Parses the tab-separated emoji asset into one table on first use and answers lookups, searches
 * and text replacements from it. Entries and index keys are views into the asset's text, so that
 * text must live as long as the table. Two hash indexes lead from a spelling or a lower-case
 * shortcode to an entry number; exact lookups and replacements use them, while the shortcode
 * search and the picker's categories walk the entries in order. The table is constant once loaded,
 * so the views and pointers handed out stay good.
 */
#include "chat_content/emoji_data.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "base/assets.hpp"
#include "chat_content/custom_emoji.hpp"

namespace kestrune::chat_content::emoji_data {

namespace {

constexpr std::size_t kMaxMatches = 8;
constexpr std::size_t kMaxRun = 15;  // code points of the longest sequence tried

// A fixed map from texts of the table to entry numbers, by open addressing.
// The table's 5,400 spellings and 1,900 shortcodes in unordered maps, with a
// vector per entry for its shortcodes, took the loaded table to 515 KB of
// heap; with these it takes 263 KB.
class TextIndex {
 public:
  // The first of equal keys wins.
  void build(const std::vector<std::pair<std::string_view, std::uint16_t>>& items) {
    // Slots store key number + 1 in 16 bits with 0 kept for "empty", so the item count has to stay
    // below 65,535.
    if (items.size() >= UINT16_MAX) throw std::logic_error("emoji table too long for its index");
    // A power of two, so that probe can mask instead of divide, and at least twice the items, so
    // that it always meets an empty slot and stops: 5,400 items give 16,384 slots.
    std::size_t n = 16;
    while (n < 2 * items.size()) n *= 2;
    slots_.assign(n, 0);
    for (const auto& [key, value] : items) {
      std::size_t slot = probe(key);
      // probe stops at an equal key or an empty slot, so a filled slot here means a duplicate key,
      // and the earlier value stays.
      if (slots_[slot] != 0) continue;
      keys_.push_back(key);
      values_.push_back(value);
      slots_[slot] = static_cast<std::uint16_t>(keys_.size());
    }
  }
  [[nodiscard]] std::optional<std::uint16_t> find(std::string_view key) const {
    // Before build there are no slots, and the mask in probe would wrap round to the largest
    // size_t.
    if (slots_.empty()) return std::nullopt;
    const std::uint16_t at = slots_[probe(key)];
    if (at == 0) return std::nullopt;
    return values_[at - 1];
  }
  [[nodiscard]] std::size_t size() const { return keys_.size(); }

 private:
  // The slot holding `key`, or the empty one where it would go.
  [[nodiscard]] std::size_t probe(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    // Linear probing that wraps at the end: with 16 slots, a hash of 35 starts at slot 3, and from
    // slot 15 the walk goes on at 0.
    std::size_t slot = std::hash<std::string_view>{}(key)&mask;
    while (slots_[slot] != 0 && keys_[slots_[slot] - 1] != key) slot = (slot + 1) & mask;
    return slot;
  }

  std::vector<std::string_view> keys_;
  std::vector<std::uint16_t> values_;  // beside keys_
  std::vector<std::uint16_t> slots_;   // key number + 1, 0 when empty; never more than half full
};

struct Table {
  std::vector<Entry> entries;
  std::vector<std::string_view> codes;  // every entry's shortcodes, one after another
  TextIndex by_glyph;                   // every spelling -> entry index
  TextIndex by_code;
  std::size_t longest_glyph = 0;  // bytes
};

// Keeps empty pieces, so field positions hold: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty piece. A missing separator is clamped to the end of the text, which then ends
// the loop.
[[nodiscard]] std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= s.size()) {
    const std::size_t end = std::min(s.find(sep, at), s.size());
    out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

[[nodiscard]] Table load() {
  const auto asset = base::assets::find("emoji/table.tsv");
  if (!asset) throw std::logic_error("emoji table missing from the program");
  const std::string_view text = asset->text();
  Table t;
  std::vector<std::pair<std::string_view, std::uint16_t>> glyphs, codes;
  // Kept as offset and count because t.codes may move its buffer while it grows, which would leave
  // spans taken in the loop dangling.
  std::vector<std::pair<std::size_t, std::size_t>> code_ranges;  // per entry, into t.codes
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const auto f = split(text.substr(at, end - at), '\t');
    at = end + 1;
    // A short line is dropped before it takes a number, so an entry's index always equals its
    // position in t.entries.
    if (f.size() < 6) continue;
    // Each entry adds at least one glyph below, so a table too long for this cast also makes
    // by_glyph.build throw.
    const auto index = static_cast<std::uint16_t>(t.entries.size());
    Entry e{.emoji = f[0],
            .name = f[1],
            .group = static_cast<std::uint8_t>(f[2].empty() ? 0 : f[2][0] - '0'),
            .tone = f[3] == "d"   ? Tone::base
                    : f[3] == "t" ? Tone::specific
                                  : Tone::none,
            .shortcodes = {}};
    glyphs.emplace_back(e.emoji, index);
    t.longest_glyph = std::max(t.longest_glyph, e.emoji.size());
    const std::size_t first_code = t.codes.size();
    // An empty field still splits into one empty piece, hence the check before storing.
    for (auto code : split(f[4], ' '))
      if (!code.empty()) {
        t.codes.push_back(code);
        codes.emplace_back(code, index);
      }
    code_ranges.emplace_back(first_code, t.codes.size() - first_code);
    for (auto s : split(f[5], ' '))
      if (!s.empty()) glyphs.emplace_back(s, index);  // the first entry keeps a shared spelling
    t.entries.push_back(e);
  }
  // The spans are taken once `codes` is complete; moving the table keeps its buffer.
  for (std::size_t i = 0; i < t.entries.size(); ++i)
    t.entries[i].shortcodes = std::span(t.codes).subspan(code_ranges[i].first, code_ranges[i].second);
  t.by_glyph.build(glyphs);
  t.by_code.build(codes);
  return t;
}

// Loaded once, on the first call, even when several threads arrive together. If load throws,
// nothing is kept and the next call tries again.
[[nodiscard]] const Table& data() {
  static const Table t = load();
  return t;
}

[[nodiscard]] bool base_entry(const Entry& e) { return e.tone != Tone::specific; }

// The cast matters: isalnum is undefined for the negative values that bytes above 127 have where
// char is signed.
[[nodiscard]] bool code_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '_' || c == '-';
}

[[nodiscard]] bool valid_code(std::string_view code) {
  return !code.empty() && std::ranges::all_of(code, code_char);
}

// Byte length of the UTF-8 sequence led by `lead` (1 for a stray byte).
[[nodiscard]] std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

[[nodiscard]] std::vector<EmojiCategory> build_categories() {
  static constexpr std::array<std::string_view, kGroups> kLabels{
      "Smileys", "People", "Animals", "Food", "Travel", "Activities", "Objects", "Symbols", "Flags"};
  const auto& entries = data().entries;
  std::vector<EmojiCategory> out;
  for (std::uint8_t g = 0; g < kGroups; ++g) {
    EmojiCategory cat{.label = kLabels[g], .icon = {}, .emojis = {}};
    bool started = false;
    for (const Entry& e : entries) {
      if (!base_entry(e)) continue;
      if (e.group != g) {
        // Counts on the table listing a group's entries side by side: the first base entry of
        // another group ends this one, and later entries of the group would be missed.
        if (started) break;
        continue;
      }
      started = true;
      CategoryEmoji ce{.emoji = e.emoji, .keywords = {}};
      std::size_t at = 0;
      while (at < e.name.size()) {
        const std::size_t end = std::min(e.name.find_first_of(" -", at), e.name.size());
        // Skips the empty piece between two neighbouring separators, so no keyword is empty.
        if (end > at) ce.keywords.push_back(e.name.substr(at, end - at));
        at = end + 1;
      }
      if (!e.shortcodes.empty()) ce.keywords.push_back(e.shortcodes.front());
      cat.emojis.push_back(std::move(ce));
    }
    // A group without entries gets no tab, which also keeps front() below valid; later tabs then
    // sit at an index lower than their group number.
    if (cat.emojis.empty()) continue;
    cat.icon = cat.emojis.front().emoji;
    out.push_back(std::move(cat));
  }
  return out;
}

}  // namespace

const std::vector<Entry>& table() { return data().entries; }

const Entry* find(std::string_view glyph) {
  const auto& t = data();
  const auto index = t.by_glyph.find(glyph);
  return index ? &t.entries[*index] : nullptr;
}

std::size_t spelling_count() { return data().by_glyph.size(); }

std::size_t emoji_length_at(std::string_view text) {
  const auto& t = data();
  // The ends of the first kMaxRun code points, longest first.
  std::array<std::size_t, kMaxRun> ends{};
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < kMaxRun && at < text.size() && at < t.longest_glyph) {
    // Clamped because the text may break off in the middle of a sequence.
    at = std::min(text.size(), at + utf8_length(static_cast<unsigned char>(text[at])));
    ends[count++] = at;
  }
  // Longest first, so a sequence wins over the emoji it begins with: a thumbs-up and a skin-tone
  // modifier, 4 bytes each, give the ends 4 and 8, and 8 is tried before 4.
  for (std::size_t i = count; i > 0; --i)
    if (t.by_glyph.find(text.substr(0, ends[i - 1]))) return ends[i - 1];
  return 0;
}

std::optional<std::string_view> by_shortcode(std::string_view code) {
  // The index holds the table's lower-case codes and compares exactly, so the query is lowered in
  // a copy. The glyph returned is a view into the table, not into this copy.
  std::string lower(code);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto& t = data();
  const auto index = t.by_code.find(lower);
  if (!index) return std::nullopt;
  return t.entries[*index].emoji;
}

// The query is compared as given, so the caller lowers it first. An entry lands in one list at
// most, with the first of its shortcodes that fits.
ShortcodeMatches shortcode_matches(std::string_view query) {
  ShortcodeMatches m;
  for (const Entry& e : data().entries) {
    if (!base_entry(e)) continue;
    auto prefix =
        std::ranges::find_if(e.shortcodes, [&](std::string_view c) { return c.starts_with(query); });
    if (prefix != e.shortcodes.end()) {
      m.prefix.emplace_back(e.emoji, *prefix);
      continue;
    }
    // This list can stop at the limit because it stays in table order; the prefix list must be
    // gathered whole, as its shortest code may come last.
    if (m.contains.size() >= kMaxMatches) continue;
    auto inside =
        std::ranges::find_if(e.shortcodes, [&](std::string_view c) { return c.find(query) != c.npos; });
    if (inside != e.shortcodes.end()) m.contains.emplace_back(e.emoji, *inside);
  }
  // Stable, so codes of equal length stay in table order.
  std::ranges::stable_sort(m.prefix, {}, [](const auto& p) { return p.second.size(); });
  if (m.prefix.size() > kMaxMatches) m.prefix.resize(kMaxMatches);
  return m;
}

std::string replace_shortcodes(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A custom-emoji token contains ":name:" itself, so it is copied whole before the colon check
    // could replace its inside.
    if (text[i] == '<') {
      if (auto token = custom_emoji::parse_token(text.substr(i))) {
        out.append(text.substr(i, token->length));
        i += token->length;
        continue;
      }
    }
    if (text[i] == ':') {
      // Pairs with the nearest colon. If the code between names no emoji, just the first colon is
      // copied and the second may open the next code: in "10:30:smile:", when "30" fails,
      // ":smile:" is still tried.
      const std::size_t close = text.find(':', i + 1);
      if (close != std::string_view::npos) {
        const std::string_view code = text.substr(i + 1, close - i - 1);
        if (valid_code(code)) {
          if (auto glyph = by_shortcode(code)) {
            out.append(*glyph);
            i = close + 1;
            continue;
          }
        }
      }
    }
    out += text[i++];
  }
  return out;
}

std::optional<std::string> convert_trailing_shortcode(std::string_view text) {
  if (text.empty() || text.back() != ':') return std::nullopt;
  // Leaves out the closing colon so that rfind finds the opening one. For "hi :cat:" open is 3 and
  // the code is the 8 - 3 - 2 = 3 bytes "cat"; "::" gives an empty code, which valid_code refuses.
  const std::size_t open = text.substr(0, text.size() - 1).rfind(':');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view code = text.substr(open + 1, text.size() - open - 2);
  if (!valid_code(code)) return std::nullopt;
  auto glyph = by_shortcode(code);
  if (!glyph) return std::nullopt;
  std::string out(text.substr(0, open));
  out.append(*glyph);
  return out;
}

const std::vector<EmojiCategory>& categories() {
  static const std::vector<EmojiCategory> list = build_categories();
  return list;
}

}  // namespace kestrune::chat_content::emoji_data
