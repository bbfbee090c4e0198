// Client messages on the voice server's event websocket, and the own presence.

#include <utility>

#include "base/unicode_text.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"

namespace kestrune::state {

std::optional<TextSender> AppStateRecord::voice_ws_tx() const {
  const auto& joined = voice.voice_server.peek();
  if (!joined) return server.ws_tx.peek();
  const auto& by_server = server.ws_tx_by_server.peek();
  auto found = by_server.find(*joined);
  // A voice server without a sender gives none rather than the open server's socket, which would
  // carry voice messages to the wrong server. The open server's sender is used only while no voice
  // server is set.
  if (found == by_server.end()) return std::nullopt;
  return found->second;
}

void AppStateRecord::send_voice_ws(const Json& value) const { detail::queue_on(voice_ws_tx(), value); }

namespace {

// The own row of the open server's member list, changed by `change`.
template <class F>
void update_own_row(const AppState& s, F&& change) {
  auto auth = detail::peek_current_auth(s);
  if (!auth) return;
  s->members.change_member(auth->user_id, std::forward<F>(change));
}

}  // namespace

void AppStateRecord::apply_own_status(const std::string& status) {
  update_own_row(self(), [&](models::OnlineUser& row) { row.status = status; });
  server.send_all_ws(Json{{"action", "set_presence_status"}, {"status", status}});
}

void AppStateRecord::set_manual_status(std::optional<std::string> status) {
  // Taken before the status is moved away below. Clearing the manual status stores none but
  // announces "online".
  const std::string applied = status.value_or("online");
  presence.manual_status.set(std::move(status));
  presence.auto_away_active.set(false);
  apply_own_status(applied);
}

void AppStateRecord::set_status_text(std::string_view text) {
  // Trimming comes before the cut, so leading spaces don't use up the 128 code points. Text of
  // spaces alone ends as none and is sent as null.
  const std::string_view kept = base::unicode::first_code_points(base::unicode::trim(text), 128);
  std::optional<std::string> value;
  if (!kept.empty()) value = std::string(kept);
  presence.status_text.set(value);
  // Wrapped even when the value is none, so a text cleared here stays distinct from one never set
  // here.
  presence.status_text_set_here.set(StatusTextSetHere{value});
  update_own_row(self(), [&](models::OnlineUser& row) { row.status_text = value; });
  server.send_all_ws(Json{{"action", "set_status_text"}, {"text", value ? Json(*value) : Json(nullptr)}});
}

}  // namespace kestrune::state
