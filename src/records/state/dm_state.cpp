/*
 * Builds the direct-message state from the saved record and answers questions about it by joining
 * its fields on routes: the address picks a server's entry, the user id a peer within it. Edits of
 * the saved record pass through edit_local, which tries the file first and then sets the signal.
 * Queries that call read() subscribe whoever runs them; unread_routes, edit_local and
 * close_conversation peek instead.
 */
#include "state/dm_state.hpp"
#include "state/dm_file.hpp"
#include "state/internal.hpp"

#include <algorithm>

namespace kestrune::state {

namespace {
// A default-constructed Field names no value and throws on use, so an empty container is passed in
// explicitly.
template <class T>
Field<T> empty() {
  return Field<T>(T{});
}
}  // namespace

// Saved pins are found by this exact text, such as "host|42": in another format changed_key_routes
// would match no pin and report nothing.
std::string pin_key(const models::DmRoute& route) { return route.address + "|" + route.user_id; }

DmState DmState::create() {
  models::DmLocal local = state::load_dm_local();
  std::optional<dm_crypto::Keyring> keyring;
  // Parsed before `local` is moved into its own field below.
  if (local.keyring) keyring = dm_crypto::Keyring::from_json(*local.keyring);
  return DmState{
      .hub_open = Field<bool>(false),
      .keyring = Field<std::optional<dm_crypto::Keyring>>(std::move(keyring)),
      .local = Field<models::DmLocal>(std::move(local)),
      .server_keys = empty<std::map<ServerAddress, std::optional<models::DmKey>>>(),
      .conflicts = empty<std::set<ServerAddress>>(),
      .publish_errors = empty<std::map<ServerAddress, std::string>>(),
      .peers = empty<std::map<ServerAddress, std::vector<DmPeer>>>(),
      .conversation_entries = empty<std::map<ServerAddress, std::vector<models::DmConversationEntry>>>(),
      .server_labels = empty<std::map<ServerAddress, std::string>>(),
      .unread = empty<std::set<models::DmRoute>>(),
      .pending_reads = empty<std::set<models::DmRoute>>(),
      .active = Field<std::optional<ConversationKey>>(std::nullopt),
      .messages = empty<std::map<ConversationKey, std::vector<DmMsg>>>(),
      .history_loaded = empty<std::set<ConversationKey>>(),
      .typing = empty<std::map<models::DmRoute, std::uint64_t>>(),
      .link_status = empty<std::map<ServerAddress, LinkStatus>>(),
      .link_senders = empty<std::map<ServerAddress, rt::Sender<std::string>>>(),
      .link_tasks = empty<std::map<ServerAddress, std::pair<std::string, rt::JoinHandle<void>>>>(),
  };
}

std::optional<DmPeer> DmState::peer(const models::DmRoute& route) const {
  const auto& by_server = peers.read();
  auto server = by_server.find(route.address);
  if (server == by_server.end()) return std::nullopt;
  auto found = std::ranges::find(server->second, route.user_id, &DmPeer::user_id);
  if (found == server->second.end()) return std::nullopt;
  return *found;
}

bool DmState::is_typing(const Conversation& conversation) const {
  // A mark counts by its presence alone; the time stored with it is not compared here.
  const auto& marks = typing.read();
  return std::ranges::any_of(conversation.routes,
                             [&](const models::DmRoute& r) { return marks.contains(r); });
}

std::string DmState::server_label(std::string_view address) const {
  const auto& labels = server_labels.read();
  auto found = labels.find(std::string(address));
  return found == labels.end() ? std::string(address) : found->second;
}

std::vector<models::DmRoute> DmState::changed_key_routes(const std::vector<models::DmRoute>& routes) const {
  std::vector<models::DmRoute> changed;
  const auto& pins = local.read().pins;
  for (const models::DmRoute& route : routes) {
    auto current = peer(route);
    // An unknown peer, or one without a published key, is no change, and neither is a route that
    // was never pinned.
    if (!current || !current->public_key) continue;
    auto pinned = pins.find(pin_key(route));
    if (pinned != pins.end() && pinned->second != *current->public_key) changed.push_back(route);
  }
  return changed;
}

std::vector<models::DmRoute> DmState::unread_routes(const Conversation& conversation) const {
  const auto& marked = unread.peek();
  std::vector<models::DmRoute> routes;
  for (const models::DmRoute& route : conversation.routes)
    if (marked.contains(route)) routes.push_back(route);
  return routes;
}

void DmState::edit_local(const std::function<void(models::DmLocal&)>& edit) const {
  // The edit runs on a copy, so readers are told once, by the set below, and an edit that throws
  // leaves both file and signal as they were.
  models::DmLocal record = local.peek();
  edit(record);
  if (auto saved = save_dm_local(record); !saved)
    detail::logger().warn("dm: could not write “dms.json”: {}", saved.error().message());
  local.set(std::move(record));
}

void DmState::learn_peer(const ServerAddress& address, DmPeer peer) const {
  peers.update([&](auto& all) {
    auto& list = all[address];
    // Erasing first keeps one record per user id; peer() takes the first match and would otherwise
    // return the old one. The renewed peer moves to the end of the list.
    std::erase_if(list, [&](const DmPeer& p) { return p.user_id == peer.user_id; });
    list.push_back(std::move(peer));
  });
}

void DmState::close_conversation(const Conversation& conversation) const {
  edit_local([&](models::DmLocal& record) {
    std::erase_if(record.open, [&](const models::DmRoute& r) {
      return std::ranges::find(conversation.routes, r) != conversation.routes.end();
    });
    record.closed[conversation.key] = conversation.last_at;
  });
  // With no conversation open the empty optional equals no key, so nothing is written.
  if (active.peek() == conversation.key) active.set(std::nullopt);
}

}  // namespace kestrune::state
