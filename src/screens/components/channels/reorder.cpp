/*
 * Turns a drop into a complete new order, shows it locally and sends it to the server in a spawned
 * task. Each drop takes the dragged id out of the order, finds the insertion point among the
 * remaining ids, and numbers the result from 0. The local list changes before the request starts,
 * so a refusal has to be undone by fetching both lists again.
 */
#include "components/channels/reorder.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "api/client.hpp"
#include "base/log.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::channels {

namespace {

const base::log::Logger log_reorder("channel_panel");

using Key = std::optional<std::string>;

// The server refused an order the list already shows: put its own back.
rt::Task<void> reload_lists(state::AppState state, api::Api api) {
  // The two requests succeed or fail separately: a list that could not be loaded is handed on as
  // nullopt, and the other one is still used.
  auto channels = co_await api.list_channels();
  auto categories = co_await api.list_categories();
  // Checked after both awaits, because the user can switch servers while they run and these lists
  // would then land in another server's view. With no server open the optional is empty, which
  // also compares unequal.
  if (state->server.active_server.peek() != api.address) co_return;  // another server is open now
  std::optional<std::vector<models::Channel>> channel_list;
  std::optional<std::vector<models::Category>> category_list;
  if (channels) channel_list = std::move(*channels);
  if (categories) category_list = std::move(*categories);
  state->chat.replace_lists(std::move(channel_list), std::move(category_list));
}

// Takes its arguments by value, since the task outlives the drop that spawned it.
rt::Task<void> send_channel_order(state::AppState state, std::vector<api::ChannelPosition> order) {
  const auto address = state->server.active_server.peek();
  if (!address) co_return;
  const auto auth = state->server.auth_for(*address);
  if (!auth) co_return;
  // The address is fixed here, so a reload after a refusal asks the server that received the order
  // even if another one has become active.
  const api::Api api{*address, auth->token};
  auto sent = co_await api.reorder_channels(std::move(order));
  if (sent) co_return;
  log_reorder.warn("reordering channels failed: {}", sent.error().message());
  co_await reload_lists(state, api);
}

rt::Task<void> send_category_order(state::AppState state,
                                   std::vector<std::pair<std::string, std::int64_t>> order) {
  const auto address = state->server.active_server.peek();
  if (!address) co_return;
  const auto auth = state->server.auth_for(*address);
  if (!auth) co_return;
  const api::Api api{*address, auth->token};
  auto sent = co_await api.reorder_categories(std::move(order));
  if (sent) co_return;
  log_reorder.warn("reordering categories failed: {}", sent.error().message());
  co_await reload_lists(state, api);
}

}  // namespace

std::vector<std::pair<std::string, std::optional<std::string>>> compute_reorder(
    const std::vector<models::Channel>& channels, const std::vector<models::Category>& categories,
    const std::string& dragged, const DropTarget& target) {
  // Group 0 holds the channels without a category, group i + 1 those of
  // categories[i]; a category id listed twice names its first group.
  std::vector<Key> keys{std::nullopt};
  // The views point into `categories`, not into `keys`, whose strings can move when that vector
  // grows.
  std::unordered_map<std::string_view, std::size_t> group_index;
  for (const auto& k : categories) {
    keys.emplace_back(k.id);
    group_index.try_emplace(k.id, keys.size() - 1);
  }
  // An unknown category gives nullopt rather than group 0, so each caller decides: such a channel
  // is left out of the order, while a drop aimed at it falls back to the uncategorised group.
  auto group_of = [&](const Key& key) -> std::optional<std::size_t> {
    if (!key) return 0;
    const auto found = group_index.find(*key);
    if (found == group_index.end()) return std::nullopt;
    return found->second;
  };
  std::vector<std::vector<std::string>> groups(keys.size());
  for (const auto& c : channels) {
    // The dragged channel is left out before positions are looked up, so `at` already counts
    // without it.
    if (c.id == dragged) continue;
    if (const auto g = group_of(c.category_id)) groups[*g].push_back(c.id);
  }
  std::size_t g = 0;
  std::size_t at = 0;
  if (target.kind == DropTarget::Kind::IntoCategory) {
    g = group_of(target.id).value_or(0);
    at = groups[g].size();
  } else {
    // Searched in `channels` because the target's category decides the group; the dragged channel
    // takes over that category.
    const auto found =
        std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.id == target.id; });
    g = found == channels.end() ? 0 : group_of(found->category_id).value_or(0);
    const auto& group = groups[g];
    const auto pos = std::find(group.begin(), group.end(), target.id);
    // With a, b, c in one group, dropping a below c leaves b, c; c is at 1, Below adds 1, and
    // inserting at 2 gives b, c, a. A target that is not in the group sends the channel to the
    // group's end.
    at = pos == group.end()
             ? group.size()
             : static_cast<std::size_t>(pos - group.begin()) + (target.kind == DropTarget::Kind::Below);
  }
  groups[g].insert(groups[g].begin() + static_cast<std::ptrdiff_t>(at), dragged);
  std::vector<std::pair<std::string, Key>> out;
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (const auto& id : groups[i]) out.emplace_back(id, keys[i]);
  return out;
}

void apply_reorder(const state::AppState& state, const std::string& dragged, const DropTarget& target) {
  const auto order =
      compute_reorder(state->chat.channels.peek(), state->chat.categories.peek(), dragged, target);
  std::vector<api::ChannelPosition> body;
  body.reserve(order.size());
  // Positions run through the whole list and do not restart per category: one uncategorised
  // channel and two in a category get 0, 1 and 2.
  for (std::size_t i = 0; i < order.size(); ++i)
    body.push_back(api::ChannelPosition{order[i].first, static_cast<std::int64_t>(i), order[i].second});
  state->chat.place_channels(order);
  ui::spawn(send_channel_order(state, std::move(body)));
}

void apply_category_reorder(const state::AppState& state, const std::string& dragged,
                            const CategoryDropTarget& target) {
  std::vector<std::string> order;
  for (const auto& k : state->chat.categories.peek())
    if (k.id != dragged) order.push_back(k.id);
  // The end is the default, used for AtEnd and also when the target category is no longer listed.
  // With X, Y, Z, dropping Z above Y leaves X, Y, finds Y at 1 and gives X, Z, Y.
  std::size_t at = order.size();
  if (target.kind != CategoryDropTarget::Kind::AtEnd) {
    const auto pos = std::find(order.begin(), order.end(), target.id);
    if (pos != order.end())
      at = static_cast<std::size_t>(pos - order.begin()) + (target.kind == CategoryDropTarget::Kind::Below);
  }
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), dragged);
  std::vector<std::pair<std::string, std::int64_t>> body;
  body.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) body.emplace_back(order[i], static_cast<std::int64_t>(i));
  state->chat.place_categories(order);
  ui::spawn(send_category_order(state, std::move(body)));
}

}  // namespace kestrune::components::channels
