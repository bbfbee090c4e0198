#pragma once
// The composer's emoji completion (":smi" offers 😄 :smile: and others) and
// the time stamps of the message rows.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::dm {

// (glyph, shortcode).
using Suggestion = std::pair<std::string, std::string>;
inline constexpr std::size_t kMaxSuggestions = 8;

// The matches of the text's trailing ":query", at most 8; none when the text
// ends in no query or is the one the user dismissed with Escape.
[[nodiscard]] std::vector<Suggestion> dm_emoji_suggestions(const std::string& text,
                                                           const std::optional<std::string>& dismissed_for);

// Replaces the trailing query of the composer (PageElement::dm_input) by the glyph and
// one blank, only while the page still holds the text read; the highlight
// goes back to the first row.
void complete_dm_emoji(const ui::Signal<std::string>& composer_text,
                       const ui::Signal<std::size_t>& suggestion_index, const std::string& glyph);

struct DmEmojiSuggestionsProps {
  ui::Signal<std::string> composer_text;
  ui::Signal<std::size_t> suggestion_index;
  ui::Signal<std::optional<std::string>> suggestions_dismissed_for;
  bool operator==(const DmEmojiSuggestionsProps&) const = default;
};

// The pop-up above the composer; nothing while there are no suggestions.
[[nodiscard]] ui::Element DmEmojiSuggestions(const DmEmojiSuggestionsProps& props);

// A message time in the machine's time zone: "14:05" or "2:05 PM", with the
// date first ("12/16/2026 2:05 PM") when asked; empty beyond the calendar.
[[nodiscard]] std::string format_ts(std::int64_t ms, bool clock_24h, bool with_date);
// The local date alone, "12/16/2026"; empty beyond the calendar.
[[nodiscard]] std::string format_date(std::int64_t ms);

}  // namespace kestrune::components::dm
