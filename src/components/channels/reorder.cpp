/*
 * Reorders channels and categories after a drag. The new order is worked out from the lists the
 * caller passes, written to the live state at once, and then sent to the server whole by a spawned
 * task. If the server refuses, both lists are fetched again and replace what is shown.
 */
#include "components/channels/reorder.hpp"

#include <algorithm>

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
  auto channels = co_await api.list_channels();
  auto categories = co_await api.list_categories();
  // Checked after both waits, because the user may have switched servers meanwhile and these lists
  // would then overwrite the wrong one's. Each list is replaced only if its own request succeeded.
  if (state->server.active_server.peek() != api.address) co_return;  // another server is open now
  if (channels) state->chat.channels.set(std::move(*channels));
  if (categories) state->chat.categories.set(std::move(*categories));
}

// The address and token are looked up when the task runs. Without an open server or a login for
// it, nothing is sent and the local order stays. The order is taken by value, since the task
// outlives its caller.
rt::Task<void> send_channel_order(state::AppState state, std::vector<api::ChannelPosition> order) {
  const auto address = state->server.active_server.peek();
  if (!address) co_return;
  const auto auth = state->server.auth_for(*address);
  if (!auth) co_return;
  const api::Api api{*address, auth->token};
  auto sent = co_await api.reorder_channels(std::move(order));
  if (sent) co_return;
  log_reorder.warn("reordering channels failed: {}", sent.error().message());
  co_await reload_lists(state, api);
}

// The same steps as for channels, but a category has only an id and a position to send.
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

// Puts channels into one group per category, inserts the dragged one, and joins the groups again.
// With `b` and `c` in one category and `a` in none, dropping `a` below `b` gives b, a, c, all in
// that category.
std::vector<std::pair<std::string, std::optional<std::string>>> compute_reorder(
    const std::vector<models::Channel>& channels, const std::vector<models::Category>& categories,
    const std::string& dragged, const DropTarget& target) {
  // Group 0 holds the channels without a category and so comes first in the result; the others
  // follow in the order of `categories`.
  std::vector<Key> keys{std::nullopt};
  for (const auto& k : categories) keys.emplace_back(k.id);
  std::vector<std::vector<std::string>> groups(keys.size());
  auto group_of = [&](const Key& key) -> std::size_t {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return i;
    // An unknown category falls back to the group without one.
    return 0;
  };
  for (const auto& c : channels) {
    // The dragged channel is left out here and inserted once below, so positions are counted in
    // the list without it.
    if (c.id == dragged) continue;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == c.category_id) {
        groups[i].push_back(c.id);
        break;
      }
  }
  std::size_t g = 0;
  std::size_t at = 0;
  if (target.kind == DropTarget::Kind::IntoCategory) {
    g = group_of(target.id);
    at = groups[g].size();
  } else {
    const auto found =
        std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.id == target.id; });
    g = found == channels.end() ? 0 : group_of(found->category_id);
    const auto& group = groups[g];
    const auto pos = std::find(group.begin(), group.end(), target.id);
    // Below adds 1 to the target's index and above adds 0. A target that is not in the group puts
    // the channel at the group's end.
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

void apply_reorder(const state::AppState& state, const std::vector<models::Channel>& channels,
                   const std::vector<models::Category>& categories, const std::string& dragged,
                   const DropTarget& target) {
  const auto order = compute_reorder(channels, categories, dragged, target);
  std::vector<api::ChannelPosition> body;
  // Positions run on through all the groups instead of restarting in each category. An id no
  // longer in the live list is still sent; a live channel that is not in `order` keeps its old
  // position.
  state->chat.channels.update([&](std::vector<models::Channel>& live) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto& [id, category] = order[i];
      auto found = std::find_if(live.begin(), live.end(), [&](const auto& c) { return c.id == id; });
      if (found != live.end()) {
        found->position = static_cast<std::int64_t>(i);
        found->category_id = category;
      }
      body.push_back(api::ChannelPosition{id, static_cast<std::int64_t>(i), category});
    }
    // A stable sort keeps channels with equal positions in the order they had.
    std::stable_sort(live.begin(), live.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
  });
  ui::spawn(send_channel_order(state, std::move(body)));
}

void apply_category_reorder(const state::AppState& state, const std::vector<models::Category>& categories,
                            const std::string& dragged, const CategoryDropTarget& target) {
  std::vector<std::string> order;
  for (const auto& k : categories)
    if (k.id != dragged) order.push_back(k.id);
  // The end is the default, also for a target that is not found. The index refers to the list
  // without the dragged category: from x, y, z, dropping x below y leaves y, z, inserts at 0 + 1
  // and gives y, x, z.
  std::size_t at = order.size();
  if (target.kind != CategoryDropTarget::Kind::AtEnd) {
    const auto pos = std::find(order.begin(), order.end(), target.id);
    if (pos != order.end())
      at = static_cast<std::size_t>(pos - order.begin()) + (target.kind == CategoryDropTarget::Kind::Below);
  }
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), dragged);
  std::vector<std::pair<std::string, std::int64_t>> body;
  // Builds the request while renumbering the live list, so the server receives the same positions
  // the user now sees.
  state->chat.categories.update([&](std::vector<models::Category>& live) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      auto found = std::find_if(live.begin(), live.end(), [&](const auto& k) { return k.id == order[i]; });
      if (found != live.end()) found->position = static_cast<std::int64_t>(i);
      body.emplace_back(order[i], static_cast<std::int64_t>(i));
    }
    std::stable_sort(live.begin(), live.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
  });
  ui::spawn(send_category_order(state, std::move(body)));
}

}  // namespace kestrune::components::channels
