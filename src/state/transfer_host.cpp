// How the transfer engine reaches the application: the state's transfer
// part, the servers' outgoing event queues and sign-ins, the desktop's
// notifications and file choosers, and the notification sounds.

#include "desktop/notify.hpp"
#include "media/notify_sound.hpp"
#include "state/internal.hpp"
#include "transfer/engine.hpp"
#include "transfer/quic/direct.hpp"
#include "transfer/signalling.hpp"

namespace kestrune::state::detail {

// The provider builds a new Host at each call, and the callbacks hold their own copy of the state,
// so they can run after the provider has returned.
void install_transfer_host() {
  // Made once, at the first call, and shared by every host; being static, it needs no capture in
  // the lambda below.
  static const auto dialogs = transfer::desktop_dialogs();
  transfer::set_host_provider([](const AppState& s) -> std::optional<transfer::Host> {
    transfer::Host host{.transfers = s->transfers};
    // The queue is looked up at each call and not stored, so a replaced sender is picked up and a
    // signed-out server gives nothing.
    host.outgoing = [s](const std::string& server) -> std::optional<rt::Sender<std::string>> {
      const auto& queues = s->server.ws_tx_by_server.peek();
      auto it = queues.find(server);
      if (it == queues.end()) return std::nullopt;
      return it->second;
    };
    host.token = [s](const std::string& server) -> std::optional<std::string> {
      auto auth = s->server.auth_for(server);
      if (!auth) return std::nullopt;
      return auth->token;
    };
    host.notify = [s](const std::string& title, const std::string& body) {
      desktop::notify::file_transfer(s, title, body);
    };
    // Goes through play_notification, so the user's sound settings decide whether an offer is
    // heard.
    host.offer_sound = [s] { s->play_notification(media::notify_sound::Sound::message); };
    host.dialogs = dialogs;
    host.direct = transfer::quic::direct_path();
    host.notice = [s](std::string text) { s->desktop.notice.set(std::move(text)); };
    host.server_name = [s] { return s->server.server_name.peek(); };
    host.avatar_url = [s](const std::string& user_id) { return s->user_avatar_url(user_id); };
    return host;
  });
}

}  // namespace kestrune::state::detail
