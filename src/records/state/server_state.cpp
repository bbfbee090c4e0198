// Sign-in lookups, connection status, pings, the server's avatar and the
// servers' event sockets.

#include <algorithm>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "state/internal.hpp"
#include "state/server_state.hpp"

namespace kestrune::state {

namespace {

// None means either that the address is not saved or that its entry holds no sign-in; callers
// can't tell the two apart.
std::optional<models::AuthResponse> auth_in(const std::vector<models::ServerEntry>& servers,
                                            std::string_view address) {
  auto entry = std::ranges::find(servers, address, &models::ServerEntry::address);
  if (entry == servers.end()) return std::nullopt;
  return entry->auth;
}

}  // namespace

std::optional<models::AuthResponse> ServerState::current_auth() const {
  const auto& open = active_server.read();
  if (!open) return std::nullopt;
  // Both reads are tracked, so a reader is refreshed when another server is opened and also when
  // the saved list changes, such as after a new token.
  return auth_in(servers.read(), *open);
}

std::optional<models::AuthResponse> ServerState::auth_for(std::string_view address) const {
  return auth_in(servers.peek(), address);
}

ConnStatus ServerState::conn_status() const {
  const auto& open = active_server.read();
  if (!open) return ConnStatus::NoStatus;
  const auto& statuses = conn_statuses.read();
  auto found = statuses.find(*open);
  return found == statuses.end() ? ConnStatus::NoStatus : found->second;
}

std::optional<std::uint32_t> ServerState::ping_ms(std::string_view address) const {
  const auto& all = ping_history.read();
  auto found = all.find(std::string(address));
  // An address without any ping yet gives none. Otherwise the last element is the newest: a
  // history of 40, 55, 38 gives 38.
  if (found == all.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

std::optional<std::string> ServerState::server_avatar_url() const {
  const auto& open = active_server.read();
  if (!open) return std::nullopt;
  const auto& has = server_has_avatar.read();
  auto flag = has.find(*open);
  if (flag == has.end() || !flag->second) return std::nullopt;
  const auto& versions = server_avatar_versions.read();
  auto version = versions.find(*open);
  // The version is part of the URL, so raising it from 0 to 1 yields a different address and a
  // picture cached under the old one is not reused. A server without a recorded version uses 0.
  return api::media_proxy::media_url(
      *open, fmt::format("/api/v1/settings/avatar?v={}", version == versions.end() ? 0 : version->second));
}

void ServerState::send_ws(const Json& value) const { detail::queue_on(ws_tx.peek(), value); }

void ServerState::send_all_ws(const Json& value) const {
  // Serialised once and shared by all the sockets; when there is no text, no server gets anything.
  auto text = detail::wire_text(value);
  if (!text) return;
  for (const auto& [address, sender] : ws_tx_by_server.peek()) sender.send(*text);
}

void ServerState::remember_channel(const std::string& address, const std::string& channel_id) const {
  const auto& list = servers.peek();
  // Checked through peek first, so an address that is not saved causes no write to the list.
  if (std::ranges::none_of(list, [&](const auto& e) { return e.address == address; })) return;
  servers.update([&](std::vector<models::ServerEntry>& all) {
    for (auto& e : all)
      if (e.address == address) e.last_channel = channel_id;
  });
}

void ServerState::store_sign_in(const std::string& address, models::AuthResponse auth,
                                bool with_identity) const {
  servers.update([&](std::vector<models::ServerEntry>& all) {
    auto it = std::ranges::find(all, address, &models::ServerEntry::address);
    if (it == all.end()) {
      all.emplace_back();
      // The iterator is taken anew because growing the vector may invalidate the earlier one.
      it = std::prev(all.end());
      it->address = address;
    }
    it->auth = std::move(auth);
    it->identity = with_identity;
  });
}

void ServerState::replace_token(const std::string& address, std::string token) const {
  servers.update([&](std::vector<models::ServerEntry>& all) {
    // Matching on a present sign-in as well keeps the write through auth below valid; a signed-out
    // entry is left unchanged.
    auto it = std::ranges::find_if(
        all, [&](const models::ServerEntry& e) { return e.address == address && e.auth.has_value(); });
    if (it != all.end()) it->auth->token = std::move(token);
  });
}

void ServerState::set_asleep(const std::string& address, bool asleep) const {
  servers.update([&](std::vector<models::ServerEntry>& all) {
    for (auto& e : all)
      if (e.address == address) e.asleep = asleep;
  });
}

}  // namespace kestrune::state
