/*
 * Applies what one server's DM socket delivers to the shared DM state. handle_event picks the
 * branch for the event's type, and the send path enters through apply_new_message with its own
 * answer. Sealed content has to pass open_envelope, open_reaction or authentic before it can
 * change a message list, and the lists are keyed by the peer's public key, so the peer record is
 * looked up first. Handlers check the state with peek and call update once there is something to
 * change. Work that has to wait, such as the typing timeout, a read mark or a key fetch, is
 * spawned as a task so that the next event isn't held up.
 */
#include "dm/events.hpp"

#include <algorithm>

#include "account/dm_key_store.hpp"
#include "desktop/notify.hpp"
#include "dm/conversations.hpp"
#include "dm/log.hpp"
#include "dm/lookups.hpp"
#include "dm/sealing.hpp"
#include "engine_control/desktop_links.hpp"
#include "engine_control/notification_sound.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "state/dm_file.hpp"
#include "ui/tasks.hpp"

namespace kestrune::dm {

namespace {

using namespace models::dm_event;

// A wall clock set before 1970 gives a negative count, which the unsigned cast would turn into a
// huge stamp (-1 would become 2^64 - 1), so it is clamped to 0.
std::uint64_t wall_ms() {
  const auto since = rt::clock()->wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Clears the mark only if no later typing event has replaced its stamp. With events at 1000 and
// 4000 ms, the task of the first wakes near 7000, finds 4000 and leaves the mark; the task of the
// second removes it near 10000. The arguments are taken by value because the task outlives the
// handler that spawned it.
rt::Task<void> expire_typing(state::AppState state, models::DmRoute route, std::uint64_t stamp) {
  co_await rt::sleep(kTypingMark);
  auto mark = state->dm.typing.peek().find(route);
  if (mark != state->dm.typing.peek().end() && mark->second == stamp)
    state->dm.typing.update([&](auto& marks) { marks.erase(route); });
}

// A mark the server didn't accept is put in pending_reads, which the link sends again at its next
// start-up, before it loads the unread flags.
rt::Task<void> send_read_mark(state::AppState state, models::DmRoute route) {
  auto api = api_for(state, route.address);
  if (!api) co_return;
  auto marked = co_await api->mark_dm_read(route.user_id);
  if (!marked) state->dm.pending_reads.update([&](auto& routes) { routes.insert(route); });
}

// Runs when the server announces a new key for our own account. A failed fetch leaves the stored
// record as it was; a fetched one is stored before reconcile_server runs, the same order as at
// link start-up.
rt::Task<void> refresh_own_key(state::AppState state, std::string address) {
  auto api = api_for(state, address);
  if (!api) co_return;
  auto record = co_await api->get_my_dm_key();
  if (!record) co_return;
  state->dm.server_keys.update([&](auto& keys) { keys.insert_or_assign(address, std::move(*record)); });
  (void)co_await account::reconcile_server(state, address);
}

// The first peer record with that id on the server, changed in place.
template <class F>
void change_peer(const state::AppState& state, const std::string& address, const std::string& user_id,
                 F change) {
  const auto& by_server = state->dm.peers.peek();
  auto server = by_server.find(address);
  if (server == by_server.end()) return;
  auto found = std::ranges::find(server->second, user_id, &state::DmPeer::user_id);
  if (found == server->second.end()) return;
  // The search runs on the const view from peek, so the position is carried over as an index into
  // the mutable value that update hands out. Nothing suspends in between, so the index stays
  // valid.
  const auto index = static_cast<std::size_t>(found - server->second.begin());
  state->dm.peers.update([&](auto& peers) { change(peers.at(address)[index]); });
}

// Decrypts the new content, finds the one shown message it may replace, refuses payloads already
// shown, then swaps the content in place. Without a keyring nothing can be opened, so the edit is
// dropped at once.
void on_edit(const state::AppState& state, const std::string& address, DmMessageEdited event) {
  if (!state->dm.keyring.peek()) return;
  auto own_id = my_user_id(state, address);
  if (!own_id) return;
  // The edit is wrapped as an envelope so that it passes through the same opening step as a new
  // message. created_at stays empty here; the shown message's own time is put back before the
  // swap.
  models::DmEnvelope envelope{.id = std::move(event.id),
                              .sender_id = std::move(event.sender_id),
                              .recipient_id = std::move(event.recipient_id),
                              .sender_key = std::move(event.sender_key),
                              .recipient_key = std::move(event.recipient_key),
                              .nonce = std::move(event.nonce),
                              .ciphertext = std::move(event.ciphertext),
                              .created_at = {},
                              .edited_at = std::move(event.edited_at),
                              .reactions = {}};
  auto edited = open_envelope(state, address, envelope);
  if (!edited) return;
  if (!edited->text) {
    // Whatever came, the message keeps the text it has.
    logger.warn("dm: kept message {} on {} as it was: its edit doesn't open", edited->id, address);
    return;
  }
  // Only the same message: same server, same conversation, same sender.
  auto peer = state->dm.peer({address, edited->peer_id});
  // Message lists are keyed by the peer's public key, so a peer without one has no list to edit.
  if (!peer || !peer->public_key) return;
  const auto& lists = state->dm.messages.peek();
  auto list = lists.find(*peer->public_key);
  // No list under this key means the conversation's messages aren't loaded, so there is nothing to
  // change.
  if (list == lists.end()) return;
  auto old = std::ranges::find_if(list->second, [&](const state::DmMsg& m) {
    return m.id == edited->id && m.address == address && m.peer_id == edited->peer_id &&
           m.mine == edited->mine;
  });
  // An id found in no list is just a message outside the loaded history and is ignored quietly. An
  // id that is shown, but with another server, peer or direction, is worth a warning.
  if (old == list->second.end()) {
    if (std::ranges::any_of(lists, [&](const auto& entry) {
          return std::ranges::find(entry.second, edited->id, &state::DmMsg::id) != entry.second.end();
        }))
      logger.warn("dm: ignored an edit of message {} on {} from another sender or conversation", edited->id,
                  address);
    return;
  }
  // A sealed payload already shown, here or as another message, is not shown again.
  if (shows_seal(list->second, edited->seals)) {
    // Tells a duplicate delivery from a reused payload. If the target itself already carries one
    // of the edit's seals, the same edit came twice and is dropped without a word; if the seal
    // belongs to another message in the list, it is logged.
    const bool repeated_edit = std::ranges::any_of(old->seals, [&](const std::string& seal) {
      return std::ranges::find(edited->seals, seal) != edited->seals.end();
    });
    if (!repeated_edit)
      logger.warn("dm: ignored an edit of message {} on {}: it repeats a message already shown", edited->id,
                  address);
    return;
  }
  const auto index = static_cast<std::size_t>(old - list->second.begin());
  state->dm.messages.update([&](auto& messages) {
    // Whatever must survive is moved from the old message into the new one before the assignment
    // overwrites it. Keeping the time, with the id already equal, keeps the message at its place
    // in the (time, id) order.
    state::DmMsg& target = messages.at(*peer->public_key)[index];
    edited->at = target.at;
    edited->edited = true;
    edited->my_reactions = std::move(target.my_reactions);
    edited->peer_reactions = std::move(target.peer_reactions);
    // Seals accumulate: a message first sealed as s0 and edited with s1 ends up holding both, so a
    // later copy of either is still recognised by shows_seal.
    target.seals.insert(target.seals.end(), edited->seals.begin(), edited->seals.end());
    edited->seals = std::move(target.seals);
    target = std::move(*edited);
  });
}

void on_delete(const state::AppState& state, const std::string& address, const DmMessageDeleted& event) {
  // Ids are matched together with the server address, since a conversation's list can hold
  // messages from several servers.
  const auto matches = [&](const state::DmMsg& m) { return m.id == event.id && m.address == address; };
  const bool present = std::ranges::any_of(state->dm.messages.peek(), [&](const auto& entry) {
    return std::ranges::any_of(entry.second, matches);
  });
  // Leaves early so that a delete for a message that isn't loaded doesn't touch the signal.
  if (!present) return;
  state->dm.messages.update([&](auto& messages) {
    for (auto& [key, list] : messages) std::erase_if(list, matches);
  });
}

// Replaces one side's whole reaction set on a message. An event without a sealed set leaves the
// emoji list empty, which is passed on as that side's new set.
void on_reaction(const state::AppState& state, const std::string& address, DmReactionUpdated event) {
  if (!state->dm.keyring.peek()) return;
  const dm_crypto::Keyring keys = *state->dm.keyring.peek();
  auto own_id = my_user_id(state, address);
  if (!own_id) return;
  // This answer counts only when no sealed set came along; otherwise the side found by opening the
  // set replaces it.
  bool mine = event.user_id == *own_id;
  std::vector<std::string> emoji;
  if (event.reaction) {
    auto set = open_reaction(keys, event.message_id, *event.reaction);
    if (!set) return;
    mine = set->first;
    if (!mine) {
      // The peer of the message the set belongs to must have sealed it.
      std::optional<std::string> peer_id;
      // The event doesn't say which conversation the message is in, so the peer is taken from the
      // shown message with this id on this server. If none is shown, the peer's set can't be
      // checked and is dropped.
      for (const auto& [key, list] : state->dm.messages.peek())
        for (const state::DmMsg& m : list)
          if (!peer_id && m.id == event.message_id && m.address == address) peer_id = m.peer_id;
      if (!peer_id) return;
      const auto held = held_peer_keys(state->dm, {address, *peer_id});
      if (std::ranges::find(held, event.reaction->sender_key) == held.end()) {
        logger.warn("dm: dropped a reaction set on {} not sealed with the peer's key", address);
        return;
      }
    }
    emoji = std::move(set->second);
  }
  apply_reactions(state->dm.messages, address, event.message_id, mine, std::move(emoji));
}

void on_key_update(const state::AppState& state, const std::string& address, DmKeyUpdated event) {
  // If our own id isn't known, the empty optional equals no user id and the event is handled as a
  // peer's.
  if (my_user_id(state, address) == event.user_id) {
    ui::spawn(refresh_own_key(state, address));
    return;
  }
  const models::DmRoute route{address, event.user_id};
  std::optional<std::string> old_key;
  // Has to be read before change_peer overwrites it, because the old key is still needed to find
  // the old list and the open conversation.
  if (auto peer = state->dm.peer(route)) old_key = peer->public_key;
  change_peer(state, address, event.user_id,
              [&](state::DmPeer& peer) { peer.public_key = event.public_key; });
  // Only the first key seen for a route is pinned. If K1 is pinned and the peer moves to K2, the
  // peer record changes to K2 while the pin stays K1, and the file isn't written again.
  if (!state->dm.local.peek().pins.contains(state::pin_key(route))) {
    state->dm.local.update([&](auto& local) { local.pins.emplace(state::pin_key(route), event.public_key); });
    (void)state::save_dm_local(state->dm.local.peek());
  }
  const auto& lists = state->dm.messages.peek();
  // A list under the new key can already exist when the peer published that key on another server.
  // It was built before this route joined the conversation, so it is dropped together with the old
  // key's list.
  if ((old_key && lists.contains(*old_key)) || lists.contains(event.public_key))
    state->dm.messages.update([&](auto& messages) {
      if (old_key) messages.erase(*old_key);
      messages.erase(event.public_key);
    });
  // The open conversation is identified by key, so the selection has to follow the peer to the new
  // one or it would point at a key this route no longer has.
  if (old_key && state->dm.active.peek() == old_key) state->dm.active.set(event.public_key);
}

}  // namespace

void apply_new_message(const state::AppState& state, const std::string& address, models::DmEnvelope envelope,
                       bool notify) {
  auto own_id = my_user_id(state, address);
  if (!own_id) return;
  const bool sent_by_me = envelope.sender_id == *own_id;
  // The route names the other person in both directions. If our id is 7, a message from 7 to 9 and
  // one from 9 to 7 both belong to the route of 9.
  const models::DmRoute route{address, sent_by_me ? envelope.recipient_id : envelope.sender_id};

  state->dm.conversation_entries.update([&](auto& by_server) {
    auto& entries = by_server[address];
    auto entry = std::ranges::find(entries, route.user_id, &models::DmConversationEntry::peer_id);
    if (entry != entries.end())
      entry->last_at = envelope.created_at;
    else
      entries.push_back({route.user_id, envelope.created_at, false});
  });
  // The expiry task still pending for this mark will find it gone and do nothing.
  if (state->dm.typing.peek().contains(route))
    state->dm.typing.update([&](auto& marks) { marks.erase(route); });

  auto peer = state->dm.peer(route);
  if (!peer || !peer->public_key) return;
  const std::string key = *peer->public_key;

  // Stays empty without a keyring, or when the message can't be read; the notification then goes
  // out without a text.
  std::optional<std::string> text;
  if (state->dm.keyring.peek()) {
    auto msg = open_envelope(state, address, envelope);
    if (!msg) return;  // not sealed by this route's peer: never stored nor announced
    // Both values are copied out now because the message is moved into the list below.
    text = msg->text;
    const bool mine = msg->mine;
    // Remains true when the conversation has no loaded list: the message isn't stored then, but it
    // can still be announced.
    bool shown = true;
    if (state->dm.messages.peek().contains(key))
      state->dm.messages.update(
          [&](auto& messages) { shown = insert_sorted(messages.at(key), std::move(*msg)); });
    // A replayed or rewritten copy is neither shown nor announced.
    if (mine || !shown) return;
  } else if (!authentic(envelope, *own_id, held_peer_keys(state->dm, route))) {
    // Without a keyring the text stays closed, but the keys it was sealed with are still compared
    // with those held for the peer, so a message that doesn't match isn't announced either.
    logger.warn("dm: dropped message {} on {}: not sealed with {}'s key", envelope.id, address,
                route.user_id);
    return;
  }
  // The keyring branch has already returned for our own messages; sent_by_me covers the branch
  // without a keyring.
  if (!notify || sent_by_me) return;

  // All three conditions must hold. An active conversation in an unfocused window, or with the hub
  // closed, still gets the unread mark, the sound and the notification.
  if (state->dm.hub_open.peek() && state->dm.active.peek() == key && state->desktop.window_focused.peek()) {
    ui::spawn(send_read_mark(state, route));
    return;
  }
  state->dm.unread.update([&](auto& routes) { routes.insert(route); });
  engine_control::play_notification(state, models::notify_sound::Sound::message);
  // kind 0: a direct message; no context text.
  engine_control::notify::message(state, 0, desktop::notify::DmTarget{key}, peer->name, "", std::move(text));
}

void handle_event(const state::AppState& state, const std::string& address, models::DmEvent event) {
  std::visit(
      [&](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, DmMessage>) {
          // Moves just the envelope part out of the event, without copying it.
          apply_new_message(state, address, std::move(static_cast<models::DmEnvelope&>(e)), true);
        } else if constexpr (std::is_same_v<E, DmMessageEdited>) {
          on_edit(state, address, std::move(e));
        } else if constexpr (std::is_same_v<E, DmMessageDeleted>) {
          on_delete(state, address, e);
        } else if constexpr (std::is_same_v<E, DmTyping>) {
          const models::DmRoute route{address, e.user_id};
          const std::uint64_t stamp = wall_ms();
          // A repeated typing event replaces the stamp, so the mark lasts the full time counted
          // from the latest event.
          state->dm.typing.update([&](auto& marks) { marks.insert_or_assign(route, stamp); });
          ui::spawn(expire_typing(state, route, stamp));
        } else if constexpr (std::is_same_v<E, DmRead>) {
          const models::DmRoute route{address, e.peer_id};
          if (state->dm.unread.peek().contains(route))
            state->dm.unread.update([&](auto& r) { r.erase(route); });
          // Notifications are addressed by conversation key while the event names a route, so the
          // row containing that route has to be found first. conversations makes tracked reads;
          // untrack keeps them from subscribing whatever scope is running.
          for (const state::Conversation& c : ui::untrack([&] { return conversations(state); }))
            if (std::ranges::find(c.routes, route) != c.routes.end()) {
              engine_control::notify::withdraw(state, desktop::notify::DmTarget{c.key});
              break;
            }
        } else if constexpr (std::is_same_v<E, DmReactionUpdated>) {
          on_reaction(state, address, std::move(e));
        } else if constexpr (std::is_same_v<E, DmKeyUpdated>) {
          on_key_update(state, address, std::move(e));
        } else if constexpr (std::is_same_v<E, UsernameUpdated>) {
          change_peer(state, address, e.user_id, [&](state::DmPeer& p) { p.name = e.username; });
        } else if constexpr (std::is_same_v<E, UserAvatarUpdated>) {
          change_peer(state, address, e.user_id, [](state::DmPeer& p) { p.has_avatar = true; });
          // has_avatar is already true when a user changes an existing picture, so the version is
          // what makes that second change visible in the state.
          state->members.user_avatar_versions.update([&](auto& versions) { ++versions[e.user_id]; });
        } else if constexpr (std::is_same_v<E, UserDeleted>) {
          if (state->dm.peers.peek().contains(address))
            state->dm.peers.update([&](auto& peers) {
              std::erase_if(peers.at(address),
                            [&](const state::DmPeer& p) { return p.user_id == e.user_id; });
            });
          state->dm.messages.set({});
        }
      },
      event);
}

}  // namespace kestrune::dm
