/*
 * Builds the conversation list and keeps each conversation's messages in order. A person is
 * identified by public key, so accounts with the same key on several servers become one row with
 * several routes. Incoming messages pass through insert_sorted, which uses the seals to tell a
 * repeat or an edit from a replayed copy. For sending, usable_routes narrows a row's routes to
 * those that can work now and pick_route chooses one of them.
 */
#include "dm/conversations.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "dm/log.hpp"
#include "dm/lookups.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"

namespace kestrune::dm {

namespace {

int status_rank(std::string_view status) {
  if (status == "online") return 3;
  if (status == "busy") return 2;
  if (status == "away") return 1;
  return 0;
}

std::string merged_status(const state::AppState& state, const std::vector<models::DmRoute>& routes) {
  const auto& activity = state->server.server_activity.read();
  std::optional<int> best;
  for (const models::DmRoute& route : routes) {
    auto server = activity.find(route.address);
    if (server == activity.end()) continue;
    auto status = server->second.statuses.find(route.user_id);
    if (status == server->second.statuses.end()) continue;
    // The highest rank over the routes wins: away on one server and busy on another gives max(1,
    // 2) = 2, so the row shows busy. Routes without a recorded status don't count.
    best = std::max(best.value_or(0), status_rank(status->second));
  }
  if (!best) return "offline";
  if (*best == 2) return "busy";
  if (*best == 1) return "away";
  return "online";
}

std::optional<std::string> avatar_of(const state::AppState& state,
                                     const std::vector<models::DmRoute>& routes) {
  const auto& versions = state->members.user_avatar_versions.read();
  for (const models::DmRoute& route : routes) {
    auto peer = state->dm.peer(route);
    if (!peer || !peer->has_avatar) continue;
    auto version = versions.find(route.user_id);
    // The first route whose peer has an avatar supplies it. The version is part of the address, so
    // a new version gives a new URL; 0 stands in while none is recorded.
    return api::media_proxy::media_url(
        route.address, fmt::format("/api/v1/users/{}/avatar?v={}", net::path_segment(route.user_id),
                                   version == versions.end() ? std::uint64_t{0} : version->second));
  }
  return std::nullopt;
}

}  // namespace

// Works in two steps: collect the latest activity per public key, then turn each key into a row
// with its routes, leaving out own keys, keys without a route and closed conversations.
std::vector<state::Conversation> conversations(const state::AppState& state) {
  const state::DmState& dm = state->dm;
  std::vector<std::string> own_keys;
  if (const auto& keyring = dm.keyring.read()) own_keys = keyring->public_keys();
  const auto& peers = dm.peers.read();
  const auto& local = dm.local.read();
  const auto& unread = dm.unread.read();

  // Latest activity per conversation key.
  std::map<std::string, std::string> latest;
  for (const auto& [address, entries] : dm.conversation_entries.read()) {
    for (const models::DmConversationEntry& entry : entries) {
      auto peer = dm.peer({address, entry.peer_id});
      if (!peer || !peer->public_key) continue;
      // The same key may come from several servers, and the latest time is kept. Times are
      // compared as text, which needs a format whose text order is time order.
      auto [at, inserted] = latest.try_emplace(*peer->public_key, entry.last_at);
      if (!inserted && entry.last_at > at->second) at->second = entry.last_at;
    }
  }
  for (const models::DmRoute& route : local.open) {
    auto peer = dm.peer(route);
    // An opened conversation gets an empty time only if no activity was found for its key;
    // try_emplace leaves a real time alone.
    if (peer && peer->public_key) latest.try_emplace(*peer->public_key, std::string());
  }

  std::vector<state::Conversation> rows;
  for (const auto& [key, last_at] : latest) {
    if (std::ranges::find(own_keys, key) != own_keys.end()) continue;
    std::vector<models::DmRoute> routes;
    for (const auto& [address, list] : peers) {
      const std::optional<std::string> me = my_user_id(state, address);
      // With no known own id on a server, the comparison with the empty optional excludes nobody.
      for (const state::DmPeer& peer : list)
        if (peer.public_key == key && peer.user_id != me) routes.push_back({address, peer.user_id});
    }
    if (routes.empty()) continue;
    // A fixed order makes the first route, which names the row, independent of the order in which
    // peers were listed.
    std::ranges::sort(routes);
    const bool has_unread = std::ranges::any_of(routes, [&](const auto& r) { return unread.contains(r); });
    if (!has_unread) {
      auto closed = local.closed.find(key);
      // Closing hides a row until something newer arrives: closed at "5" hides a last time of "5"
      // but not "6". An empty last time is hidden by whatever close mark exists, and unread
      // messages show the row regardless.
      if (closed != local.closed.end() && closed->second >= last_at) continue;
    }
    state::Conversation row;
    row.key = key;
    row.name = dm.peer(routes.front())->name;
    row.avatar = avatar_of(state, routes);
    row.status = merged_status(state, routes);
    row.last_at = last_at;
    row.has_unread = has_unread;
    row.routes = std::move(routes);
    rows.push_back(std::move(row));
  }
  // Opened without messages first, then the most recent.
  std::ranges::stable_sort(rows, [](const state::Conversation& a, const state::Conversation& b) {
    // Rows with equal times keep the key order of the map, because the sort is stable.
    if (a.last_at.empty() != b.last_at.empty()) return a.last_at.empty();
    return a.last_at > b.last_at;
  });
  return rows;
}

// Searches the finished rows, so a closed conversation without unread messages is not found
// either.
std::optional<state::Conversation> conversation(const state::AppState& state, std::string_view key) {
  for (state::Conversation& row : conversations(state))
    if (row.key == key) return std::move(row);
  return std::nullopt;
}

namespace {

// One seal in common is enough; a message without seals never matches.
bool shares_seal(const state::DmMsg& m, const std::vector<std::string>& seals) {
  return std::ranges::any_of(
      m.seals, [&](const std::string& seal) { return std::ranges::find(seals, seal) != seals.end(); });
}

}  // namespace

bool shows_seal(const std::vector<state::DmMsg>& list, const std::vector<std::string>& seals) {
  return std::ranges::any_of(list, [&](const state::DmMsg& m) { return shares_seal(m, seals); });
}

// Returns true when the list changed, by a new entry or a replaced one, and false when the message
// was dropped. The list must already be sorted by time and id.
bool insert_sorted(std::vector<state::DmMsg>& list, state::DmMsg message) {
  // Ids are each server's own: two shared servers may both have a message "m1".
  const auto same_message = [&](const state::DmMsg& m) {
    return m.id == message.id && m.address == message.address;
  };
  const auto same = std::ranges::find_if(list, same_message);
  // Only an envelope that opened has seals; a nonce is fresh for every seal,
  // so an opened one seen twice is the same sealed payload.
  const bool replayed = std::ranges::any_of(
      list, [&](const state::DmMsg& m) { return !same_message(m) && shares_seal(m, message.seals); });
  // Checked before the id is looked at, so even an edit is dropped when it carries a seal of a
  // different message.
  if (replayed) {
    logger.warn("dm: dropped message {} on {}: a copy of a message already shown", message.id,
                message.address);
    return false;
  }
  if (same != list.end()) {
    const bool again = shares_seal(*same, message.seals);
    const bool edit = message.edited && message.text.has_value();
    // Content under a known id may replace the shown one only if it shares a seal with it or is
    // marked edited and has text.
    if (!again && !edit) {
      logger.warn("dm: kept message {} on {} as first shown: other content came under its id without an edit",
                  message.id, message.address);
      return false;
    }
    // A copy that carries no reactions at all keeps the ones already shown; one with a reaction on
    // either side replaces both lists.
    if (message.my_reactions.empty() && message.peer_reactions.empty()) {
      message.my_reactions = std::move(same->my_reactions);
      message.peer_reactions = std::move(same->peer_reactions);
    }
    message.edited = message.edited || same->edited;
    // The seals of earlier versions are carried along, so an old envelope coming back under
    // another id is still recognised after an edit.
    for (std::string& seal : same->seals)
      if (std::ranges::find(message.seals, seal) == message.seals.end())
        message.seals.push_back(std::move(seal));
    // The place stays where it was first shown.
    message.at = same->at;
    *same = std::move(message);
    return true;
  }
  // Equal times are ordered by id: ("10", "a") goes before ("10", "b"). On a full tie the new
  // message goes after the existing one.
  auto place = std::ranges::upper_bound(list, std::tie(message.at, message.id), std::less{},
                                        [](const state::DmMsg& m) { return std::tie(m.at, m.id); });
  list.insert(place, std::move(message));
  return true;
}

void add_history(const state::AppState& state, const state::ConversationKey& key,
                 std::vector<state::DmMsg> fetched, bool complete) {
  state->dm.messages.update([&](auto& all) {
    auto& list = all[key];
    // Fetched messages take the same path as others, so history that overlaps what is shown adds
    // no duplicates.
    for (auto& msg : fetched) insert_sorted(list, std::move(msg));
  });
  // Marked only after the messages are in, so a key found here already has its history in the
  // list.
  if (complete) state->dm.history_loaded.update([&](auto& done) { done.insert(key); });
}

// A route is usable while its server is connected and the key recorded there is the keyring's
// first one. Without a keyring there are none. The order of the input is kept.
std::vector<models::DmRoute> usable_routes(const state::AppState& state,
                                           const std::vector<models::DmRoute>& routes) {
  const state::DmState& dm = state->dm;
  const auto& keyring = dm.keyring.read();
  if (!keyring) return {};
  const std::string own = keyring->public_keys().front();
  const auto& statuses = dm.link_status.read();
  const auto& server_keys = dm.server_keys.read();
  std::vector<models::DmRoute> usable;
  for (const models::DmRoute& route : routes) {
    auto status = statuses.find(route.address);
    if (status == statuses.end() || status->second != state::LinkStatus::Connected) continue;
    auto record = server_keys.find(route.address);
    // Another key of the same keyring is not enough: only the first one is compared.
    if (record == server_keys.end() || !record->second || record->second->public_key != own) continue;
    usable.push_back(route);
  }
  return usable;
}

// The server chosen for this conversation wins while it is usable; otherwise the route with the
// latest activity is taken, and none when no route is usable.
std::optional<models::DmRoute> pick_route(const state::AppState& state,
                                          const state::Conversation& conversation) {
  const std::vector<models::DmRoute> usable = usable_routes(state, conversation.routes);
  const auto& send_via = state->dm.local.read().send_via;
  if (auto chosen = send_via.find(conversation.key); chosen != send_via.end())
    if (auto route = std::ranges::find(usable, chosen->second, &models::DmRoute::address);
        route != usable.end())
      return *route;
  if (usable.empty()) return std::nullopt;
  const auto& entries = state->dm.conversation_entries.read();
  // No recorded conversation gives an empty time, which sorts before every real one.
  auto activity = [&](const models::DmRoute& route) -> std::string {
    auto server = entries.find(route.address);
    if (server == entries.end()) return {};
    auto entry = std::ranges::find(server->second, route.user_id, &models::DmConversationEntry::peer_id);
    return entry == server->second.end() ? std::string() : entry->last_at;
  };
  const models::DmRoute* best = &usable.front();
  std::string best_at = activity(*best);
  for (const models::DmRoute& route : usable) {
    std::string at = activity(route);
    // On a tie the later route wins, so when no route has activity the last usable one is picked.
    if (at >= best_at) {
      best = &route;
      best_at = std::move(at);
    }
  }
  return *best;
}

}  // namespace kestrune::dm
