#pragma once
// The composer's completion list: member names after "@", custom and Unicode
// emoji after ":" and two characters. The token is always the end of the
// whole composer text; choosing an entry rewrites that end.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "components/chat/markup_bridge.hpp"
#include "components/chat/pane_values.hpp"
#include "models/emoji.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::chat {

struct MentionSuggestion {
  std::string name;  // a member name, or "everyone"
  bool operator==(const MentionSuggestion&) const = default;
};
struct CustomSuggestion {
  models::CustomEmoji emoji;
  bool operator==(const CustomSuggestion&) const = default;
};
struct EmojiSuggestion {
  std::string glyph;
  std::string shortcode;
  bool operator==(const EmojiSuggestion&) const = default;
};
using Suggestion = std::variant<MentionSuggestion, CustomSuggestion, EmojiSuggestion>;

// Empty when `dismissed` equals the text. Reads members, permissions and the
// custom emoji of the state (tracked).
[[nodiscard]] std::vector<Suggestion> chat_suggestions(const state::AppState& state, const std::string& text,
                                                       const std::optional<std::string>& dismissed);
// The composer text with the trailing token replaced by the entry; none when
// the token is gone.
[[nodiscard]] std::optional<std::string> completed_text(const std::string& text, const Suggestion& entry);
// Rewrites the composer through set_draft.
void complete_suggestion(Signal<std::string> draft, const Suggestion& entry);

struct ChatSuggestionsProps {
  state::AppState state;
  Signal<std::string> draft;
  Signal<std::size_t> selected;
  Signal<std::optional<std::string>> dismissed;
  bool operator==(const ChatSuggestionsProps&) const = default;
};

[[nodiscard]] ui::Element ChatSuggestions(const ChatSuggestionsProps& props);

}  // namespace kestrune::components::chat
