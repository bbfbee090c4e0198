#pragma once
// One message of the chat pane's list: the day divider before it, grouping
// with the message before, the avatar or the time gutter, the header, the
// reply quote, the body (text, linked images, attachment, sticker, link
// preview) or the inline edit box, the reactions and the hover buttons.
// Rows are components whose props compare cheaply, so an append re-renders
// only the new row and its neighbour.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "components/chat/pane_values.hpp"
#include "models/message.hpp"
#include "state/emoji_names.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::chat {

// Per-server values every row reads; one shared record while they stay the same.
struct RowShared {
  // User id -> name: the members state's own map, shared while no name changes.
  std::shared_ptr<const std::map<std::string, std::string>> member_names;
  std::string emoji_server;  // the custom-emoji context
  // Custom emoji id -> name: the chat state's own map, shared while no name changes.
  std::shared_ptr<const state::EmojiNames> emoji_names;  // by id
  std::string own_id;
  std::string server;  // the open server's address, "" when none
  bool operator==(const RowShared&) const = default;
};

struct RowContext {
  state::AppState state;
  std::shared_ptr<const PaneValues> v;
  std::shared_ptr<const RowShared> shared;
  bool compact_chat = false;
  bool clock_24h = false;
  bool can_send = false;
  bool can_pin = false;
  ui::Callback<> image_loaded;
  // Runs work in the pane's scope: what a row starts (a reaction, a save, a
  // jump's glow) is not cancelled when the row scrolls off and unmounts.
  ui::Callback<std::function<void()>> in_pane;
  bool operator==(const RowContext&) const = default;
};

// Where a row stands relative to the message before it.
struct RowLayout {
  bool grouped = false;
  std::optional<std::string> divider;  // "March 5, 2024"
  bool editing = false;
  bool is_new = false;
  bool operator==(const RowLayout&) const = default;
};

struct RowProps {
  RowContext ctx;
  models::Message message;
  RowLayout layout;
  bool operator==(const RowProps&) const = default;
};

// Grouping: no reply, same author, at most 300 s after (earlier passes), same local day.
[[nodiscard]] bool starts_group(const models::Message& m, const models::Message* previous);
[[nodiscard]] std::optional<std::string> day_divider(const models::Message& m,
                                                     const models::Message* previous);
[[nodiscard]] bool mentions_me(const models::Message& m, const std::string& own_id);
[[nodiscard]] std::string avatar_initial(const std::string& author_name);
[[nodiscard]] std::string reply_preview_text(const models::ReplyPreview& r,
                                             const std::map<std::string, std::string>& member_names);
[[nodiscard]] std::string reaction_tooltip_text(const models::Reaction& r, const std::string& own_id,
                                                const std::map<std::string, std::string>& member_names);

[[nodiscard]] ui::Element MessageRow(const RowProps& props);

}  // namespace kestrune::components::chat
