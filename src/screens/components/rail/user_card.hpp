#pragma once
// The own user's card at the foot of the sidebar: avatar with its presence
// ring, name and status line (a click opens the status picker above it), and
// the mute, deafen and settings buttons.

#include <optional>
#include <string>

#include "chat_content/avatar_tint.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::rail {

[[nodiscard]] ui::Element UserCard(const state::AppState& state);

// The style of the faded avatar behind the card ("--backdrop-opacity: 0.280;"),
// or none when no backdrop shows: it needs an avatar, its look, a still
// picture and the preference on.
[[nodiscard]] std::optional<std::string> backdrop_style(
    bool has_avatar, const std::optional<kestrune::chat_content::avatar_tint::AvatarLook>& look,
    bool allowed);

// The avatar alone, so that a change of who speaks re-renders only it.
struct UserCardAvatarProps {
  state::AppState state;
  std::string user_id;
  std::optional<std::string> avatar_url;
  std::string initial;
  std::string status;
  bool muted = false;  // muted or deafened: never shown as speaking
  bool operator==(const UserCardAvatarProps&) const = default;
};
[[nodiscard]] ui::Element UserCardAvatar(const UserCardAvatarProps& props);

// The menu above the card: a custom status text and the presence choice.
[[nodiscard]] ui::Element StatusPopover(const state::AppState& state);

}  // namespace kestrune::components::rail
