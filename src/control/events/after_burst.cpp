#include "events/after_burst.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"
#include "control/server_activity.hpp"
#include "events/context.hpp"
#include "events/list_rules.hpp"
#include "events/permissions.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::events {

namespace {

// By lower-cased name, byte order, stable; each key is made once.
void sort_emojis_by_name(std::vector<models::CustomEmoji>& emojis) {
  std::vector<std::pair<std::string, models::CustomEmoji>> keyed;
  keyed.reserve(emojis.size());
  for (auto& e : emojis) keyed.emplace_back(base::unicode::lower(e.name), std::move(e));
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, models::CustomEmoji>::first);
  for (std::size_t i = 0; i < keyed.size(); ++i) emojis[i] = std::move(keyed[i].second);
}

}  // namespace

bool may_hold_any(const state::AppState& s, const std::vector<std::string>& role_ids) {
  if (role_ids.empty()) return false;
  const auto own = own_user_id(s->server.current_auth());
  if (!own) return false;  // nobody to ask for
  const auto* row = s->members.member(*own);
  if (!row) return true;
  return std::ranges::any_of(row->role_ids, [&](const std::string& held) {
    return std::ranges::find(role_ids, held) != role_ids.end();
  });
}

void finish_burst(AfterBurst& after, const std::string& address, const state::AppState& s) {
  // An event of the burst may have closed the server (a ban signs out): its
  // lists are then another server's, or being loaded afresh.
  if (s->server.active_server.peek() == address) {
    if (after.sort_channels) lists::sort_by_position(*s->chat.channels.write());
    if (after.sort_categories) lists::sort_by_position(*s->chat.categories.write());
    if (after.sort_roles) s->members.sort_roles();
    if (after.sort_emojis) sort_emojis_by_name(*s->chat.custom_emojis.write());
    if (after.ask_permissions || may_hold_any(s, after.changed_roles)) refetch_my_permissions(s);
  }
  if (after.refresh_activity && s->server.server_activity.peek().contains(address))
    ui::spawn(control::refresh_server_activity(s, address));
  after = AfterBurst{};
}

}  // namespace kestrune::events
