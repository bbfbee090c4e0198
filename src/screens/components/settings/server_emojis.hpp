#pragma once
// The Emojis tab of the server settings: the open server's custom emoji,
// uploaded and deleted by those who may manage them. The list is the
// server's, kept by its push events; the tab only renders it.
//
//   ui::component(settings::EmojisTab, state)

#include <string>
#include <string_view>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element EmojisTab(const state::AppState& state);

// The most custom emoji a server holds, and the longest name.
inline constexpr std::size_t kMaxEmojis = 200;
inline constexpr std::size_t kMaxEmojiName = 32;

// The name proposed for an emoji from its file's name: the stem's first 32
// characters, each not an ASCII letter or digit as "_", "_" trimmed at both
// ends; "emoji" when fewer than 2 characters are left.
[[nodiscard]] std::string emoji_name_from_file(std::string_view file_name);

// The name to send for what was typed: white space, then ":" trimmed at both
// ends; valid when 2 to 32 ASCII letters, digits or "_".
[[nodiscard]] std::string emoji_name_to_send(std::string_view typed);
[[nodiscard]] bool valid_emoji_name(std::string_view name);

}  // namespace kestrune::components::settings
