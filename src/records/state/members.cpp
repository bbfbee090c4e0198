// Questions about the open server's members that need the sign-in or the
// server too, and the custom emoji names; reads only.

#include <algorithm>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"

namespace kestrune::state {

bool AppStateRecord::can_edit_message(std::string_view author_id) const {
  auto auth = server.current_auth();
  return author_id == (auth ? std::string_view(auth->user_id) : std::string_view());
}

bool AppStateRecord::can_delete_message(std::string_view author_id) const {
  if (can_edit_message(author_id)) return true;
  return members.holds(models::Permission::DeleteMessages);
}

std::optional<std::string> AppStateRecord::user_avatar_url(std::string_view user_id) const {
  const auto& open = server.active_server.read();
  if (!open) return std::nullopt;
  const auto* member = members.member(user_id);
  if (!member) return std::nullopt;
  return member_avatar_url(*member);
}

std::optional<std::string> AppStateRecord::member_avatar_url(const models::OnlineUser& member) const {
  const auto& open = server.active_server.read();
  if (!open || !member.has_avatar) return std::nullopt;
  const auto& versions = members.user_avatar_versions.read();
  auto version = versions.find(member.id);
  // The id goes into a path, so it is percent-encoded like every REST path segment.
  return api::media_proxy::media_url(*open,
                                     fmt::format("/api/v1/users/{}/avatar?v={}", net::path_segment(member.id),
                                                 version == versions.end() ? 0 : version->second));
}

std::pair<std::string, std::shared_ptr<const EmojiNames>> AppStateRecord::emoji_ctx() const {
  return {server.active_server.read().value_or(""), chat.emoji_names()};
}

}  // namespace kestrune::state
