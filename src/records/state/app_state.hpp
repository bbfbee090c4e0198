#pragma once
// AppStateRecord, the one central state of the user interface. It is reached
// through the handle AppState (state/handle.hpp), whose copies share this one
// record, and is created once by the program's owner (app/restore.hpp) with
// the root scope current. Its members are domain records, each a struct of signals declared
// once with their first values (state/*_state.hpp), plus the direct messages
// and the transfers:
//
//   server    the servers, connections, sockets (server_state.hpp)
//   members   the open server's members and roles (members_state.hpp)
//   chat      channels, messages, unread and read marks (chat_state.hpp)
//   voice     the call, its audio settings, the soundboard (voice_state.hpp)
//   streams   live streams, own share, listen-along, viewers (streams_state.hpp)
//   overlays  popovers and their anchors (overlays_state.hpp)
//   prefs     preference mirrors (prefs_state.hpp)
//   presence  own status and auto-away (presence_state.hpp)
//   desktop   focus, notice line, hotkeys, updater (desktop_state.hpp)
//   account   identity and its links (account_state.hpp)
//
//   auto state = state::AppState::create(has_dock_parent);   // reads dms.json, transfers.json, identity.json
//   state->server.send_ws(json{{"action", "typing"}, {"channel_id", id}});
//   if (auto auth = state->server.current_auth()) ...      // a tracked read
//   state->chat.messages.read();
//
// A method that reads one domain lives on that domain's record; the methods
// here change several domains together. Their bodies live in src/records/state/*.cpp.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/server_entry.hpp"
#include "models/stream.hpp"
#include "state/account_state.hpp"
#include "state/chat_state.hpp"
#include "state/desktop_state.hpp"
#include "state/dm_state.hpp"
#include "state/handle.hpp"
#include "state/members_state.hpp"
#include "state/overlays_state.hpp"
#include "state/prefs_state.hpp"
#include "state/presence_state.hpp"
#include "state/server_state.hpp"
#include "state/streams_state.hpp"
#include "state/transfers.hpp"
#include "state/values.hpp"
#include "state/voice_state.hpp"

namespace kestrune::state {

struct AppStateRecord : std::enable_shared_from_this<AppStateRecord> {
  ServerState server;
  MembersState members;
  ChatState chat;
  VoiceState voice;
  StreamsState streams;
  OverlayState overlays;
  PrefsState prefs;
  PresenceState presence;
  DesktopState desktop;
  AccountState account;
  state::DmState dm;
  transfers::TransferState transfers;
  bool has_dock_parent = false;
  // The engines' handles of this state, while their owner keeps them
  // attached (engine_control::EnginesAttached); not owned here. None: no
  // owner attached any, and reaching them is a fault.
  Attachment* engines = nullptr;

  // One record per state: copying it would split the state in two.
  AppStateRecord(const AppStateRecord&) = delete;
  AppStateRecord& operator=(const AppStateRecord&) = delete;

  // A handle to this record, for tasks and callees that keep the state.
  [[nodiscard]] AppState self() const;

  // ---- servers ----
  // Asleep servers are awake while open, joined in voice or waiting to rejoin.
  [[nodiscard]] bool server_awake(const models::ServerEntry& entry) const;
  // Text from the add-server box: a sign-in link, a join link or a bare address.
  void open_entry(std::string_view text);

  // ---- the voice server's socket and own presence ----
  [[nodiscard]] std::optional<TextSender> voice_ws_tx() const;
  void send_voice_ws(const Json& value) const;
  void apply_own_status(const std::string& status);
  void set_manual_status(std::optional<std::string> status);
  void set_status_text(std::string_view text);

  // ---- moving between screens (navigation.cpp) ----
  // Opens the text channel on the open server, remembered as its last, with
  // the chat over a docked stream.
  void open_text_channel(const std::string& channel_id);
  // Opens the channel (a search result's) with the DM hub closed and asks its
  // positioning to jump to the message.
  void jump_to_message(const std::string& channel_id, const std::string& message_id);
  // Opens the server with the DM hub closed; its sessions are the caller's.
  void show_server(const std::string& address);
  // Opens the DM hub (if closed) on the conversation.
  void show_conversation(const std::string& key);

  // ---- the open server's members and media (tracked reads) ----
  [[nodiscard]] bool can_edit_message(std::string_view author_id) const;
  [[nodiscard]] bool can_delete_message(std::string_view author_id) const;
  [[nodiscard]] std::optional<std::string> user_avatar_url(std::string_view user_id) const;
  // The same for a member record in hand, without looking it up (long lists).
  [[nodiscard]] std::optional<std::string> member_avatar_url(const models::OnlineUser& member) const;
  // (open server's address or "", custom emoji id -> name: the chat state's one map)
  [[nodiscard]] std::pair<std::string, std::shared_ptr<const EmojiNames>> emoji_ctx() const;

  // ---- the call (its actions are the control layer's: engine_control/voice_call.hpp) ----
  [[nodiscard]] std::optional<std::string> voice_user_id() const;
  [[nodiscard]] bool viewing_voice_server() const;
  [[nodiscard]] std::optional<std::string> soundboard_address() const;
  // The favourites and categories kept for the sound server (an empty layout
  // without one); a tracked read of the layouts and of the sound server.
  [[nodiscard]] models::SoundboardLayout soundboard_layout() const;
  // Runs `edit` on the sound server's layout, made empty first when missing,
  // and notifies the layouts' readers (so the preferences are saved), changed
  // or not; without a sound server nothing happens.
  void edit_soundboard_layout(const std::function<void(models::SoundboardLayout&)>& edit);

  // ---- the call's streams (tracked reads) ----
  // The producer of the own listen party, while the own share is one.
  [[nodiscard]] std::optional<std::string> own_listen_producer() const;
  // The names of the members watching the producer's stream (ids where unknown).
  [[nodiscard]] std::vector<std::string> viewer_names(const std::string& producer_id) const;

 private:
  friend class AppState;
  // The domain records build themselves; these two read their files first.
  AppStateRecord(state::DmState dm_state, transfers::TransferState transfer_state)
      : dm(std::move(dm_state)), transfers(std::move(transfer_state)) {}
};

}  // namespace kestrune::state
