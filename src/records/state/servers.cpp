// Whether a server is awake, the add-server entry and sign-out.

#include <algorithm>

#include "base/ascii.hpp"
#include "base/unicode_text.hpp"
#include "state/app_state.hpp"

namespace kestrune::state {

// An entry marked asleep still counts as awake while it is the open server, the voice server or
// the one whose call is to be resumed.
bool AppStateRecord::server_awake(const models::ServerEntry& entry) const {
  if (!entry.asleep) return true;
  if (server.active_server.read() == entry.address) return true;
  if (voice.voice_server.read() == entry.address) return true;
  const auto& resume = voice.voice_resume.read();
  return resume && resume->address == entry.address;
}

void AppStateRecord::open_entry(std::string_view text) {
  const std::string_view trimmed = base::unicode::trim(text);
  if (trimmed.empty()) return;
  if (auto link = identity::device_link::QrLink::parse(trimmed)) {
    if (account.identity.peek())
      desktop.notice.set("This device already has a Kestrune ID, so it doesn't need a sign-in link.");
    else
      account.pending_signin_link.set(std::move(link));
    return;
  }
  // Only text that the parser above refused gets here, so this prefix, in upper or lower case,
  // means an unreadable sign-in link. Without the return it would fall through to the last line
  // and become the address of a join request.
  if (base::ascii::istarts_with(trimmed, "kestrune://signin/")) {
    desktop.notice.set("That sign-in link is damaged. Copy it again from the other device.");
    return;
  }
  if (auto join = models::invite_link::parse(trimmed)) {
    account.pending_join_link.set(std::move(join));
    return;
  }
  // A bare address: a join request without an invite.
  account.pending_join_link.set(models::invite_link::JoinLink{std::string(trimmed), std::nullopt});
}

}  // namespace kestrune::state
