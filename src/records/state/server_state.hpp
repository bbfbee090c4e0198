#pragma once
// The servers and their connections: the saved server list and the open
// server, connection status, each server's event socket sender and
// connection task, its unread summary and voice activity, pings, and what the
// open server reports about itself. Sign-in lookups and socket sending read
// only this record.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/server_entry.hpp"
#include "models/server_info.hpp"
#include "state/server_activity.hpp"
#include "state/values.hpp"

namespace kestrune::state {

struct ServerState {
  Field<std::vector<models::ServerEntry>> servers{{}};
  Field<std::optional<std::string>> active_server{{}};
  Field<std::map<std::string, ConnStatus>> conn_statuses{{}};
  Field<bool> server_data_loaded{false};
  Field<std::string> server_name{{}};
  Field<std::optional<std::string>> server_version{{}};
  Field<std::map<std::string, bool>> server_has_avatar{{}};
  Field<std::map<std::string, std::uint64_t>> server_avatar_versions{{}};
  Field<std::optional<TextSender>> ws_tx{{}};
  Field<std::map<std::string, TextSender>> ws_tx_by_server{{}};
  // address -> (user id, task)
  Field<std::map<std::string, std::pair<std::string, TaskHandle>>> connection_tasks{{}};
  Field<std::map<std::string, ServerUnread>> server_unread{{}};
  Field<std::map<std::string, state::server_activity::ServerActivity>> server_activity{{}};
  Field<std::set<std::string>> awaiting_wake_answer{{}};
  Field<std::map<std::string, std::deque<std::uint32_t>>> ping_history{{}};  // oldest first, 12 newest kept

  // ---- sign-in lookups and connection status (tracked reads) ----
  [[nodiscard]] std::optional<models::AuthResponse> current_auth() const;
  // Untracked: callers in tasks must not subscribe.
  [[nodiscard]] std::optional<models::AuthResponse> auth_for(std::string_view address) const;
  [[nodiscard]] ConnStatus conn_status() const;
  [[nodiscard]] std::optional<std::uint32_t> ping_ms(std::string_view address) const;
  [[nodiscard]] std::optional<std::string> server_avatar_url() const;

  // ---- the saved servers' entries ----
  // The channel to open next time the saved server opens; nothing for a server not saved.
  void remember_channel(const std::string& address, const std::string& channel_id) const;
  // A sign-in answer for the server, as its entry's sign-in (and whether it
  // used the identity); a server not saved yet is added.
  void store_sign_in(const std::string& address, models::AuthResponse auth, bool with_identity) const;
  // The new token of the signed-in entry of the server (after a password change).
  void replace_token(const std::string& address, std::string token) const;
  void set_asleep(const std::string& address, bool asleep) const;

  // ---- the open server ----
  // Opens the server (the call's, from the voice card); the DM hub stays as it is.
  void open(std::string address) const { active_server.set(std::move(address)); }
  // What the open server's settings changed: its name, and an icon of its own.
  void renamed(std::string name) const { server_name.set(std::move(name)); }
  void icon_added(const std::string& address) const {
    server_has_avatar.update([&](auto& map) { map[address] = true; });
  }

  // ---- the open server's event socket, and every server's ----
  void send_ws(const Json& value) const;
  void send_all_ws(const Json& value) const;
};

}  // namespace kestrune::state
