#pragma once
// The direct-message part of the application state: eighteen reactive values
// holding the keyring, the local DM record, what each server holds and
// reports, the conversations, the loaded messages, unread and typing marks and
// each server's DM link. Copies share the values; two states are equal when
// they hold the same handles. UI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dm_crypto/keyring.hpp"
#include "models/dm_local.hpp"
#include "models/dm_records.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "state/field.hpp"
#include "ui/reactive.hpp"

namespace kestrune::state {

// One user of one server as the DM engine sees it.
struct DmPeer {
  std::string user_id;
  std::string name;
  std::optional<std::string> public_key;  // hex, as that server publishes it
  bool has_avatar = false;
  bool operator==(const DmPeer&) const = default;
};

// One direct message as shown.
struct DmMsg {
  std::string id;
  std::string address;  // the server it was read from
  std::string peer_id;  // the other party there: the recipient of own messages, else the sender
  bool mine = false;
  std::optional<std::string> text;  // absent: no key of the keyring opens it
  std::int64_t at = 0;              // milliseconds since the Unix epoch; orders the conversation
  bool edited = false;
  std::vector<std::string> my_reactions;
  std::vector<std::string> peer_reactions;
  // The nonces of the sealed payloads that opened into this message (its first
  // text, then each edit): a payload already shown is never shown again.
  std::vector<std::string> seals;
  bool operator==(const DmMsg&) const = default;
};

// One row of the conversation list.
struct Conversation {
  std::string key;                      // the peer's DM public key, lower-case hex
  std::vector<models::DmRoute> routes;  // sorted by (address, user id)
  std::string name;
  std::optional<std::string> avatar;  // media URL
  std::string last_at;
  std::string status;  // "online", "away", "busy" or "offline"
  bool has_unread = false;
  bool operator==(const Conversation&) const = default;
};

enum class LinkStatus : std::uint8_t {
  Connecting = 0,
  Connected = 1,     // the only state in which the server can carry DMs
  Disconnected = 2,  // a retry is waiting
  Unsupported = 3,   // the server has no DM service; the link stopped for good
};

// A route's server address and user id joined by "|": the key of "pins".
[[nodiscard]] std::string pin_key(const models::DmRoute& route);

using ServerAddress = std::string;
using ConversationKey = std::string;

struct DmState {
  Field<bool> hub_open;
  Field<std::optional<dm_crypto::Keyring>> keyring;
  Field<models::DmLocal> local;
  // Absent record: the server was asked and holds none; no entry: never asked.
  Field<std::map<ServerAddress, std::optional<models::DmKey>>> server_keys;
  Field<std::set<ServerAddress>> conflicts;
  Field<std::map<ServerAddress, std::string>> publish_errors;
  Field<std::map<ServerAddress, std::vector<DmPeer>>> peers;
  Field<std::map<ServerAddress, std::vector<models::DmConversationEntry>>> conversation_entries;
  Field<std::map<ServerAddress, std::string>> server_labels;
  Field<std::set<models::DmRoute>> unread;
  Field<std::set<models::DmRoute>> pending_reads;
  Field<std::optional<ConversationKey>> active;
  Field<std::map<ConversationKey, std::vector<DmMsg>>> messages;
  Field<std::set<ConversationKey>> history_loaded;
  Field<std::map<models::DmRoute, std::uint64_t>> typing;  // when the last notice arrived, ms
  Field<std::map<ServerAddress, LinkStatus>> link_status;
  Field<std::map<ServerAddress, rt::Sender<std::string>>> link_senders;
  // The running link task of each server with the own user id it was started for.
  Field<std::map<ServerAddress, std::pair<std::string, rt::JoinHandle<void>>>> link_tasks;

  // Reads "dms.json" (missing or unreadable: the empty record; a record that
  // does not parse is logged and kept aside) and the keyring in it; a keyring
  // text that gives no keyring leaves `keyring` absent and the text in `local`.
  // The signals belong to the current reactive scope.
  [[nodiscard]] static DmState create();

  // The peer record of a route: the first of its server's users with that id.
  [[nodiscard]] std::optional<DmPeer> peer(const models::DmRoute& route) const;
  // Whether any route of the conversation has a typing mark.
  [[nodiscard]] bool is_typing(const Conversation& conversation) const;
  // The server's display name, or the address itself before it reported one.
  [[nodiscard]] std::string server_label(std::string_view address) const;
  // The routes, in the given order, whose peer now publishes another key than the one pinned.
  [[nodiscard]] std::vector<models::DmRoute> changed_key_routes(
      const std::vector<models::DmRoute>& routes) const;
  // The conversation's routes that are unread, in route order, without subscribing.
  [[nodiscard]] std::vector<models::DmRoute> unread_routes(const Conversation& conversation) const;

  // ---- changes ----
  // The DM hub gives way to the open server.
  void close_hub() const { hub_open.set(false); }
  void open_hub() const { hub_open.set(true); }
  // Changes the local record and writes "dms.json" with it; a write that
  // fails is logged, and the change stays (quit tries the file again).
  void edit_local(const std::function<void(models::DmLocal&)>& edit) const;
  // The server's user as the DM engine knows them, in place of an earlier record of theirs.
  void learn_peer(const ServerAddress& address, DmPeer peer) const;
  // Hides the conversation until it shows newer activity or an unread mark;
  // it closes when it is the one open.
  void close_conversation(const Conversation& conversation) const;

  bool operator==(const DmState&) const = default;
};

}  // namespace kestrune::state
