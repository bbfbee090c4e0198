#pragma once
// What the chat pane uses of the message markup services, in one place:
// the token encoders applied before sending, the shortcode table and the
// trailing-token finders of the composer.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/emoji.hpp"
#include "models/message.hpp"
#include "state/emoji_names.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::chat {

struct ShortcodeMatch {
  std::string glyph;
  std::string shortcode;
  bool operator==(const ShortcodeMatch&) const = default;
};

// "@name" of a member -> "<@id>".
[[nodiscard]] std::string encode_mentions(std::string_view text,
                                          const std::vector<std::pair<std::string, std::string>>& members);
// ":name:" of a server emoji (ASCII case ignored) -> "<:name:id>".
[[nodiscard]] std::string encode_custom_emoji(std::string_view text,
                                              const std::vector<models::CustomEmoji>& emojis);
// ":code:" of a Unicode emoji -> the emoji.
[[nodiscard]] std::string replace_shortcodes(std::string_view text);
// The text before the caret with a just-closed ":code:" turned into its emoji.
[[nodiscard]] std::optional<std::string> convert_trailing_shortcode(std::string_view before);
// Shortcodes that start with `query` (at most 8, shortest first), then those
// that contain it (while fewer than 8 started with it).
[[nodiscard]] std::pair<std::vector<ShortcodeMatch>, std::vector<ShortcodeMatch>> shortcode_matches(
    std::string_view query);

// A token being typed at the end of a text: where its "@" or ":" is and what follows.
struct TrailingQuery {
  std::size_t at = 0;  // byte offset of the "@" or ":"
  std::string query;
  bool operator==(const TrailingQuery&) const = default;
};
[[nodiscard]] std::optional<TrailingQuery> mention_query(std::string_view text);
[[nodiscard]] std::optional<TrailingQuery> emoji_query(std::string_view text);

// Message text as rendered elements (mentions, custom emoji, links, emphasis).
struct TextContext {
  const std::map<std::string, std::string>* member_names = nullptr;
  std::string own_id;
  std::string emoji_server;
  const state::EmojiNames* emoji_names = nullptr;  // by id
  bool mentions_everyone = false;
};
[[nodiscard]] ui::Element render_text(std::string_view content, const TextContext& ctx);
// The distinct inline-image links of a text, at most four.
[[nodiscard]] std::vector<std::string> image_links(std::string_view content);
[[nodiscard]] std::string image_link_name(std::string_view url);
[[nodiscard]] bool is_inline_image(std::string_view name);
// An attachment that is not an image.
[[nodiscard]] ui::Element file_card(const std::string& url, const std::string& name,
                                    std::optional<std::int64_t> size);
// An image that may be animated.
[[nodiscard]] ui::Element animated_img(std::string src, std::string css_class, bool lazy,
                                       ui::Callback<> onload, std::optional<ui::Callback<>> onerror,
                                       bool animated);
// A link clicked in a message or a preview card.
void open_chat_link(const std::string& url, const state::AppState& state);
// Pins or unpins; the list changes with the server's push.
void set_pinned(const state::AppState& state, const std::string& channel_id, const std::string& message_id,
                bool pinned);
// Saves an image through a save dialog; failures go to the notice.
void save_image(const state::AppState& state, const std::string& url, const std::string& name);
// The header's search box and pins button, with the pane's jump.
[[nodiscard]] ui::Element header_search_and_pins(const state::AppState& state,
                                                 ui::Callback<std::string> on_jump, bool clock_24h);
// The one emoji picker of the program, at (x, y).
struct PickerSpec {
  double x = 0, y = 0;
  bool from_bottom_right = false;
  ui::Callback<std::string> onselect;
  ui::Callback<> onclose;
  std::optional<ui::Callback<models::Sticker>> onsticker;
};
[[nodiscard]] ui::Element emoji_picker(const state::AppState& state, const PickerSpec& spec);
[[nodiscard]] ui::Element image_lightbox(const state::AppState& state, const std::string& url,
                                         const std::string& name, ui::Callback<> onclose);

}  // namespace kestrune::components::chat
