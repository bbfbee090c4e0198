// How the transfer engine reaches the application: the state's transfer
// part, the servers' outgoing event queues and sign-ins, and the desktop's
// file choosers.

#include "state/internal.hpp"
#include "transfer/engine.hpp"
#include "transfer/signalling.hpp"

namespace kestrune::state::detail {

void install_transfer_host() {
  static const auto dialogs = transfer::desktop_dialogs();
  transfer::set_host_provider([](const AppState& s) -> std::optional<transfer::Host> {
    transfer::Host host{.transfers = s->transfers};
    host.outgoing = [s](const std::string& server) -> std::optional<rt::Sender<std::string>> {
      const auto& queues = s->ws_tx_by_server.peek();
      auto it = queues.find(server);
      if (it == queues.end()) return std::nullopt;
      return it->second;
    };
    host.token = [s](const std::string& server) -> std::optional<std::string> {
      auto auth = s->auth_for(server);
      if (!auth) return std::nullopt;
      return auth->token;
    };
    host.notify = [](const std::string& title, const std::string& body) {
      logger().info("transfer: {}: {}", title, body);
    };
    host.dialogs = dialogs;
    host.notice = [s](std::string text) { s->notice.set(std::move(text)); };
    host.server_name = [s] { return s->server_name.peek(); };
    host.avatar_url = [s](const std::string& user_id) { return s->user_avatar_url(user_id); };
    return host;
  });
}

}  // namespace kestrune::state::detail
