#include "events/after_burst.hpp"

#include <algorithm>
#include <cstdint>

#include "base/unicode_text.hpp"
#include "engine_control/server_activity_reload.hpp"
#include "events/context.hpp"
#include "events/list_rules.hpp"
#include "events/permissions.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::events {

namespace {

// By lower-cased name, byte order, stable; each key is made once. Pushes add
// emoji at the end of a list in order: then those alone move, each to its
// place after the names equal to it, where a stable sort puts it; a list of
// 100,000 is not sorted again for one more.
constexpr std::size_t kFewAdded = 64;

void sort_emojis_by_name(std::vector<models::CustomEmoji>& emojis) {
  const std::size_t n = emojis.size();
  std::vector<std::string> keys;
  keys.reserve(n);
  for (const auto& e : emojis) keys.push_back(base::unicode::lower(e.name));
  std::size_t in_order = std::min<std::size_t>(n, 1);
  while (in_order < n && !(keys[in_order] < keys[in_order - 1])) ++in_order;
  if (n - in_order <= kFewAdded) {
    for (std::size_t i = in_order; i < n; ++i) {
      const auto at = std::upper_bound(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(i), keys[i]);
      const auto from = at - keys.begin();
      std::rotate(at, keys.begin() + static_cast<std::ptrdiff_t>(i),
                  keys.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      std::rotate(emojis.begin() + from, emojis.begin() + static_cast<std::ptrdiff_t>(i),
                  emojis.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    return;
  }
  // The positions are sorted, not the records: each record then moves once.
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<models::CustomEmoji> sorted;
  sorted.reserve(n);
  for (const std::uint32_t i : order) sorted.push_back(std::move(emojis[i]));
  emojis = std::move(sorted);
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
    ui::spawn(engine_control::refresh_server_activity(s, address));
  after = AfterBurst{};
}

}  // namespace kestrune::events
