#pragma once
// Message text as UI elements: a small flat markup (inline code, bold,
// italic, web links, mentions, "@everyone", custom emoji, enlarged Unicode
// emoji), one pass per line. Also the image links of a text and the opening
// of links clicked in it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "chat_content/links.hpp"
#include "state/emoji_names.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::markup {

// The open server's custom emoji: its address ("" when none is open) and
// emoji id -> current name (the state's one map, borrowed: a server may hold
// 100,000 emoji, and each message drawn would copy them).
struct EmojiCtx {
  std::string server;
  const state::EmojiNames& names;  // by id
};

// What the caller knows of the message's server; borrowed for the call.
struct MarkupCtx {
  const std::map<std::string, std::string>& members;  // user id -> name
  std::string_view my_id;
  const EmojiCtx& emoji;
  bool everyone_is_me = false;  // the message's mentions_everyone
};

struct Span {
  enum class Kind : std::uint8_t { Text, Bold, Italic, Code, Link, Emoji, Mention, CustomEmoji };
  Kind kind = Kind::Text;
  std::string text;    // the text, URL, glyph, mention display text or custom emoji name
  std::string url{};   // CustomEmoji: the image URL
  bool is_me = false;  // Mention
  bool operator==(const Span&) const = default;
};

// One line (no line break) as spans in order; without a context custom emoji,
// mentions and "@everyone" stay plain text.
[[nodiscard]] std::vector<Span> parse_line(std::string_view line, const MarkupCtx* ctx = nullptr);

// Splits the Unicode emoji out of the Text spans (longest table match of at
// most 15 code points); other spans pass unchanged.
[[nodiscard]] std::vector<Span> split_all_emoji(std::vector<Span> spans);

[[nodiscard]] ui::Element render_span(const Span& span);

// Follows a message's text that was cut where the screens stop drawing it.
inline constexpr std::string_view kCutMark = "\u2026 (message cut: the rest is too long to show)";

// The whole text as `chat_content::shown_text` shows it (no control characters but
// line breaks and tabs): lines split at "\n", joined with br elements. A text
// longer than a message may be is cut there and ends with kCutMark in a span
// of class "message-cut", which stands on a line of its own below the text;
// the markup never reads past the cut.
[[nodiscard]] Result<ui::Element> render_message_text(std::string_view text, const MarkupCtx* ctx = nullptr);

// The text without markup, cleaned and cut the same way (the mark after a blank).
[[nodiscard]] std::string plain_message_text(std::string_view text);

// The distinct http(s) links of the shown part of the text that name an
// inline image, in text order, at most 4.
[[nodiscard]] std::vector<std::string> image_links(std::string_view text);

using kestrune::chat_content::links::image_link_name;

// A link clicked in a message: a join link becomes the pending join link of
// the state in context; anything else goes to open_url.
void open_chat_link(const std::string& url);
// The same with the state the click handler took from its render.
void open_chat_link(const std::string& url, const std::optional<state::AppState>& state);

// Hands an http(s) URL without control characters to the desktop's default
// application; refuses anything else with a warning that leaves the text
// out. When nothing opens it, the notice of the state (or of the state in
// context) says so.
void open_url(const std::string& url);
void open_url(const std::string& url, const std::optional<state::AppState>& state);

}  // namespace kestrune::components::markup
