/*
 * Passes the chat pane's calls on to the text functions of chat_content and the widgets of
 * components::markup, changing types at the border so that the pane deals with the ones its header
 * declares. Outgoing text is encoded, text before the caret is searched for an open token, and
 * message text is turned into elements. Nothing here keeps state: widgets that need the state
 * handle get it in their props.
 */
#include "components/chat/markup_bridge.hpp"

#include "chat_content/custom_emoji.hpp"
#include "chat_content/emoji_data.hpp"
#include "chat_content/links.hpp"
#include "chat_content/mentions.hpp"
#include "components/markup/animated_img.hpp"
#include "components/markup/emoji_picker.hpp"
#include "components/markup/file_card.hpp"
#include "components/markup/image_viewer.hpp"
#include "components/markup/pins_panel.hpp"
#include "components/markup/rich_text.hpp"
#include "components/markup/search_panel.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::chat {

using namespace ui::html;
namespace content = kestrune::chat_content;
namespace widgets = kestrune::components::markup;

namespace {

// The pairs hold views, glyph first; both are copied into strings of their own so that the result
// does not depend on where the views point. The order of the list is kept.
std::vector<ShortcodeMatch> matches(const std::vector<std::pair<std::string_view, std::string_view>>& list) {
  std::vector<ShortcodeMatch> out;
  for (const auto& [glyph, code] : list) out.push_back({std::string(glyph), std::string(code)});
  return out;
}

// The same token with the position renamed: it becomes `at`, the byte offset of the "@" or ":".
std::optional<TrailingQuery> query(const std::optional<content::TrailingQuery>& q) {
  if (!q) return std::nullopt;
  return TrailingQuery{q->position, q->query};
}

}  // namespace

std::string encode_mentions(std::string_view text,
                            const std::vector<std::pair<std::string, std::string>>& members) {
  return content::mentions::encode(text, members);
}
std::string encode_custom_emoji(std::string_view text, const std::vector<models::CustomEmoji>& emojis) {
  return content::custom_emoji::encode(text, emojis);
}
std::string replace_shortcodes(std::string_view text) {
  return content::emoji_data::replace_shortcodes(text);
}
std::optional<std::string> convert_trailing_shortcode(std::string_view before) {
  return content::emoji_data::convert_trailing_shortcode(before);
}
// Callers tell the two lists apart by their order alone, as both have the same type: prefix hits
// first, the others second.
std::pair<std::vector<ShortcodeMatch>, std::vector<ShortcodeMatch>> shortcode_matches(std::string_view q) {
  auto found = content::emoji_data::shortcode_matches(q);
  return {matches(found.prefix), matches(found.contains)};
}
std::optional<TrailingQuery> mention_query(std::string_view text) {
  return query(content::mentions::trailing_query(text));
}
std::optional<TrailingQuery> emoji_query(std::string_view text) {
  return query(content::custom_emoji::trailing_query(text));
}

// The caller must have set member_names and emoji_names, which default to null, since both are
// dereferenced here. Text that renders to nothing gives an empty element, so the result can go
// among a row's children as it is.
ui::Element render_text(std::string_view content, const TextContext& ctx) {
  const widgets::EmojiCtx emoji{ctx.emoji_server, *ctx.emoji_names};
  const widgets::MarkupCtx markup{*ctx.member_names, ctx.own_id, emoji, ctx.mentions_everyone};
  auto rendered = widgets::render_message_text(content, &markup);
  return rendered ? std::move(*rendered) : ui::none();
}
std::vector<std::string> image_links(std::string_view content) { return widgets::image_links(content); }
std::string image_link_name(std::string_view url) { return content::links::image_link_name(url); }
bool is_inline_image(std::string_view name) { return content::links::is_inline_image(name); }

ui::Element file_card(const std::string& url, const std::string& name, std::optional<std::int64_t> size) {
  std::optional<std::uint64_t> bytes;
  // A size below zero counts as unknown: -1 leaves `bytes` without a value, while 0 is passed on
  // as a real size. The check has to come before the cast, which would turn -1 into
  // 18446744073709551615.
  if (size && *size >= 0) bytes = static_cast<std::uint64_t>(*size);
  return ui::component(widgets::FileCard, widgets::FileCardProps{url, name, bytes});
}

ui::Element animated_img(std::string src, std::string css_class, bool lazy, ui::Callback<> onload,
                         std::optional<ui::Callback<>> onerror, bool animated) {
  // The widget takes the loading mode as an optional word, so true becomes "lazy" and false no
  // value.
  return ui::component(widgets::AnimatedImg,
                       widgets::AnimatedImgProps{std::move(src), std::move(css_class),
                                                 lazy ? std::optional<std::string>("lazy") : std::nullopt,
                                                 onload, std::move(onerror), animated});
}

void open_chat_link(const std::string& url, const state::AppState& state) {
  widgets::open_chat_link(url, state);
}

void set_pinned(const state::AppState& state, const std::string& channel_id, const std::string& message_id,
                bool pinned) {
  widgets::set_pinned(state, channel_id, message_id, pinned);
}

void save_image(const state::AppState& state, const std::string& url, const std::string& name) {
  ui::spawn(widgets::save_image(url, name, state));
}

ui::Element header_search_and_pins(const state::AppState& state, ui::Callback<std::string> on_jump,
                                   bool clock_24h) {
  // What was typed or opened here belongs to the server it was for: another
  // server gets a fresh box and panel, and an answer still on its way for the
  // last one is dropped with them.
  const std::string server = state->server.active_server.get().value_or("");
  // The letter before the server keeps the keys of the two siblings apart: for a server "x" they
  // are "sx" and "px", without one "s" and "p".
  return fragment(ui::component(widgets::SearchBox, widgets::SearchBoxProps{state, on_jump, clock_24h})
                      .with_key("s" + server),
                  ui::component(widgets::PinsButton, widgets::PinsButtonProps{state, on_jump, clock_24h})
                      .with_key("p" + server));
}

ui::Element emoji_picker(const state::AppState& state, const PickerSpec& spec) {
  return ui::component(widgets::EmojiPicker,
                       widgets::EmojiPickerProps{state, spec.x, spec.y, spec.onselect, spec.onclose, true,
                                                 spec.from_bottom_right, spec.onsticker});
}

ui::Element image_lightbox(const state::AppState& state, const std::string& url, const std::string& name,
                           ui::Callback<> onclose) {
  return ui::component(widgets::ImageLightbox, widgets::ImageLightboxProps{state, url, name, onclose});
}

}  // namespace kestrune::components::chat
