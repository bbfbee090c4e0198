// Questions about the open server's members, roles and media; reads only.

#include <algorithm>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"

namespace kestrune::state {

std::vector<std::pair<std::string, std::string>> AppStateRecord::member_names(
    const Signal<std::vector<models::OnlineUser>>& members) {
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& m : members.read()) names.emplace_back(m.id, m.username);
  return names;
}

std::optional<models::Role> AppStateRecord::top_role(const Signal<std::vector<models::Role>>& roles,
                                                     const std::vector<std::string>& role_ids) {
  const auto& all = roles.read();
  const models::Role* best = nullptr;
  for (const auto& id : role_ids) {
    auto role = std::ranges::find(all, id, &models::Role::id);
    if (role == all.end()) continue;
    // Lowest position wins; on a tie the member's first listed role stays.
    if (!best || role->position < best->position) best = &*role;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<std::string> AppStateRecord::user_color(const Signal<std::vector<models::Role>>& roles,
                                                      const std::vector<std::string>& role_ids) {
  auto role = top_role(roles, role_ids);
  if (!role) return std::nullopt;
  return role->color;
}

bool AppStateRecord::can_edit_message(std::string_view author_id) const {
  auto auth = current_auth();
  return author_id == (auth ? std::string_view(auth->user_id) : std::string_view());
}

bool AppStateRecord::can_delete_message(std::string_view author_id) const {
  if (can_edit_message(author_id)) return true;
  const auto& permissions = my_permissions.read();
  return std::ranges::find(permissions, "delete_messages") != permissions.end();
}

std::optional<std::string> AppStateRecord::user_avatar_url(std::string_view user_id) const {
  const auto& open = active_server.read();
  if (!open) return std::nullopt;
  const auto& members = online_users.read();
  auto member = std::ranges::find(members, user_id, &models::OnlineUser::id);
  if (member == members.end() || !member->has_avatar) return std::nullopt;
  const auto& versions = user_avatar_versions.read();
  auto version = versions.find(std::string(user_id));
  // The id goes into a path, so it is percent-encoded like every REST path segment.
  return api::media_proxy::media_url(*open,
                                     fmt::format("/api/v1/users/{}/avatar?v={}", net::path_segment(user_id),
                                                 version == versions.end() ? 0 : version->second));
}

std::optional<std::string> AppStateRecord::server_avatar_url() const {
  const auto& open = active_server.read();
  if (!open) return std::nullopt;
  const auto& has = server_has_avatar.read();
  auto flag = has.find(*open);
  if (flag == has.end() || !flag->second) return std::nullopt;
  const auto& versions = server_avatar_versions.read();
  auto version = versions.find(*open);
  return api::media_proxy::media_url(
      *open, fmt::format("/api/v1/settings/avatar?v={}", version == versions.end() ? 0 : version->second));
}

std::pair<std::string, std::map<std::string, std::string>> AppStateRecord::emoji_ctx() const {
  std::map<std::string, std::string> names;
  for (const auto& e : custom_emojis.read()) names[e.id] = e.name;
  return {active_server.read().value_or(""), std::move(names)};
}

models::ChannelNotifyLevel AppStateRecord::channel_notify_level(std::string_view channel_id) const {
  const auto& levels = channel_notify.read();
  auto found = levels.find(std::string(channel_id));
  return found == levels.end() ? models::ChannelNotifyLevel::all : found->second;
}

}  // namespace kestrune::state
