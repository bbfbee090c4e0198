// Sign-in lookups, connection status, the add-server entry and sign-out.

#include <algorithm>

#include "base/ascii.hpp"
#include "base/unicode_text.hpp"
#include "state/app_state.hpp"

namespace kestrune::state {

namespace {

// An unknown address and an entry that is signed out give the same empty result. The sign-in is
// returned as a copy, so it stays valid when the list changes.
std::optional<models::AuthResponse> auth_in(const std::vector<models::ServerEntry>& servers,
                                            std::string_view address) {
  auto entry = std::ranges::find(servers, address, &models::ServerEntry::address);
  if (entry == servers.end()) return std::nullopt;
  return entry->auth;
}

}  // namespace

// Uses tracked reads of both the open address and the list, whereas auth_for only peeks and so
// suits callbacks and tasks.
std::optional<models::AuthResponse> AppStateRecord::current_auth() const {
  const auto& open = active_server.read();
  if (!open) return std::nullopt;
  return auth_in(servers.read(), *open);
}

std::optional<models::AuthResponse> AppStateRecord::auth_for(std::string_view address) const {
  return auth_in(servers.peek(), address);
}

// No open server and an open server without a recorded status both come out as NoStatus.
ConnStatus AppStateRecord::conn_status() const {
  const auto& open = active_server.read();
  if (!open) return ConnStatus::NoStatus;
  const auto& statuses = conn_statuses.read();
  auto found = statuses.find(*open);
  return found == statuses.end() ? ConnStatus::NoStatus : found->second;
}

// An entry marked asleep still counts as awake while it is the open server, the voice server or
// the one a voice resume waits for. An empty optional never equals an address, so unset signals
// match nothing.
bool AppStateRecord::server_awake(const models::ServerEntry& entry) const {
  if (!entry.asleep) return true;
  if (active_server.read() == entry.address) return true;
  if (voice_server.read() == entry.address) return true;
  const auto& resume = voice_resume.read();
  return resume && resume->address == entry.address;
}

std::optional<std::uint32_t> AppStateRecord::ping_ms(
    const Signal<std::map<std::string, std::deque<std::uint32_t>>>& history, std::string_view address) {
  const auto& all = history.read();
  // The map has no lookup by string_view, hence the temporary string.
  auto found = all.find(std::string(address));
  if (found == all.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

// The order of the attempts matters, since whatever none of them recognises ends up as a server
// address.
void AppStateRecord::open_entry(std::string_view text) const {
  const std::string_view trimmed = base::unicode::trim(text);
  if (trimmed.empty()) return;
  if (auto link = identity::device_link::QrLink::parse(trimmed)) {
    if (identity.peek())
      notice.set("This device already has a Kestrune ID, so it doesn't need a sign-in link.");
    else
      pending_signin_link.set(std::move(link));
    return;
  }
  // Reached only when the parse above failed. Without this check a broken sign-in link would fall
  // through and be taken for a bare address.
  if (base::ascii::istarts_with(trimmed, "kestrune://signin/")) {
    notice.set("That sign-in link is damaged. Copy it again from the other device.");
    return;
  }
  if (auto join = models::invite_link::parse(trimmed)) {
    pending_join_link.set(std::move(join));
    return;
  }
  // A bare address: a join request without an invite.
  pending_join_link.set(models::invite_link::JoinLink{std::string(trimmed), std::nullopt});
}

// The entry itself stays in the list and loses only its sign-in, so the server can still be found
// by address afterwards.
void AppStateRecord::log_out(const std::string& address) const {
  const bool was_open = active_server.peek() == address;
  // Before the socket sender goes, so that the leave message still reaches the server.
  if (was_open || voice_server.peek() == address) leave_voice();
  {
    // The block ends the write handle on the list before the other signals are written.
    auto list = servers.write();
    auto entry = std::ranges::find(*list, address, &models::ServerEntry::address);
    if (entry != list->end()) entry->auth.reset();
  }
  conn_statuses.write()->erase(address);
  ws_tx_by_server.write()->erase(address);
  // Signing out of a server in the background leaves the open one and its socket sender as they
  // are.
  if (was_open) {
    ws_tx.set(std::nullopt);
    active_server.set(std::nullopt);
  }
}

void AppStateRecord::force_logout(const std::string& address, std::string message) const {
  log_out(address);
  notice.set(std::move(message));
}

}  // namespace kestrune::state
