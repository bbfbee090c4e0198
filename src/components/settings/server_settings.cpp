/*
 * Draws the frame of the server settings modal, with an empty body, and hands the tabs' actions
 * their REST client. Each way of closing runs the one on-close callback, and this code keeps no
 * open or closed state of its own. api_for passes straight through to the chat component's
 * open_api, so settings and chat share one rule for when a client exists.
 */
#include "components/settings/server_settings.hpp"

#include "components/chat/requests.hpp"
#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

ui::Element ServerSettings(const ServerSettingsProps& p) {
  const auto& s = *p.state;
  const std::string name = s.server.server_name.get();
  const auto address = s.server.active_server.get();
  // The server's own name comes first; while that is empty the header shows the active server's
  // address, and with neither it stays blank.
  const std::string shown = !name.empty() ? name : address.value_or("");
  const auto close = p.onclose;
  return fragment(
      // The backdrop takes the focus, so Escape reaches it; it hides the
      // docked video windows that would cover the window.
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{p.state, close, true}),
      div({cls("modal server-settings-modal"), role("dialog"), attr("aria-label", "Server Settings"),
           on_keydown([close](ui::Event& e) {
             if (e.key() != "Escape") return;
             e.stop_propagation();
             close();
           })},
          div({cls("modal-header")}, span({cls("server-settings-title")}, "Server Settings"),
              span({cls("server-settings-server")}, shown),
              button({cls("close-btn"), title("Close"), on_click([close](ui::Event&) { close(); })},
                     common::line_icon("x", 16))),
          div({cls("modal-body server-settings-body")})));
}

std::optional<api::Api> api_for(const state::AppState& state) { return chat::open_api(state); }

}  // namespace kestrune::components::settings
