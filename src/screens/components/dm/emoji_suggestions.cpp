/*
 * Finds emoji for the shortcode being typed at the end of the composer text, shows them in a
 * pop-up and puts the chosen one into the text; it also formats message times. The pop-up
 * recomputes its matches from the composer's signals on each render, and a press on a row goes
 * through `complete_dm_emoji`.
 */
#include "components/dm/emoji_suggestions.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "chat_content/custom_emoji.hpp"
#include "chat_content/emoji_data.hpp"
#include "components/chat/chat_editor.hpp"
#include "components/common/time_format.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::dm {

using namespace ui::html;

// Prefix matches come first and the others fill what is left: 6 prefix and 5 other matches give 6
// + 2 rows.
std::vector<Suggestion> dm_emoji_suggestions(const std::string& text,
                                             const std::optional<std::string>& dismissed_for) {
  auto query = kestrune::chat_content::custom_emoji::trailing_query(text);
  // An unset `dismissed_for` equals no text, not even an empty one. Any edit after a dismissal
  // makes the two differ, and the suggestions return.
  if (!query || dismissed_for == text) return {};
  std::string lower = query->query;
  // The parameter is `unsigned char` because `tolower` is undefined for negative values, which
  // UTF-8 bytes can be as plain `char`.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto matches = kestrune::chat_content::emoji_data::shortcode_matches(lower);
  std::vector<Suggestion> out;
  for (const auto* list : {&matches.prefix, &matches.contains})
    for (const auto& [glyph, code] : *list)
      if (out.size() < kMaxSuggestions) out.emplace_back(std::string(glyph), std::string(code));
  return out;
}

void complete_dm_emoji(const ui::Signal<std::string>& composer_text,
                       const ui::Signal<std::size_t>& suggestion_index, const std::string& glyph) {
  const std::string text = composer_text.peek();
  if (auto query = kestrune::chat_content::custom_emoji::trailing_query(text))
    (void)chat::textarea_replace(text, text.substr(0, query->position) + glyph + " ");
  suggestion_index.set(0);
}

ui::Element DmEmojiSuggestions(const DmEmojiSuggestionsProps& p) {
  const auto found = dm_emoji_suggestions(p.composer_text.get(), p.suggestions_dismissed_for.get());
  if (found.empty()) return ui::none();
  // The list may have shrunk since the index was set: index 5 with 3 matches highlights row 2. The
  // empty case has to return earlier, or `size() - 1` would wrap.
  const std::size_t active = std::min(p.suggestion_index.get(), found.size() - 1);
  std::vector<ui::Element> rows;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& [glyph, code] = found[i];
    rows.push_back(
        div({key(glyph), cls(i == active ? "mention-option active" : "mention-option"),
             on_mousedown([text = p.composer_text, index = p.suggestion_index, glyph](ui::Event& e) {
               // Keeps the press from taking the focus away from the composer.
               e.prevent_default();
               complete_dm_emoji(text, index, glyph);
             })},
            span({cls("mention-option-glyph")}, glyph), ":" + code + ":"));
  }
  return div({cls("mention-popup")}, std::move(rows));
}

namespace {

// The local broken-down time, or none beyond what a calendar date holds.
std::optional<std::tm> local_time(std::int64_t ms) {
  // About 262,000 years either way: the range of a calendar date.
  constexpr std::int64_t kLimitSeconds = 8'200'000'000'000;
  // Rounds down, also before 1970: -1 ms gives second -1, where plain division would give 0.
  std::int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  if (seconds > kLimitSeconds || seconds < -kLimitSeconds) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

}  // namespace

// The channels' own forms, whatever the locale: its "%p" would read "ÖÖ"
// under Turkish, beside channels that say "AM".
std::string format_ts(std::int64_t ms, bool clock_24h, bool with_date) {
  auto tm = local_time(ms);
  if (!tm) return {};
  std::string time = common::time_of_day(*tm, clock_24h);
  return with_date ? common::date_of(*tm) + " " + time : time;
}

std::string format_date(std::int64_t ms) {
  auto tm = local_time(ms);
  return tm ? common::date_of(*tm) : std::string();
}

}  // namespace kestrune::components::dm
