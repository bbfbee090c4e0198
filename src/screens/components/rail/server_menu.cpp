// The menu of a right-clicked server: sleep or wake, sign out, remove.
#include <algorithm>

#include <fmt/format.h>

#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/rail/rail_overlays.hpp"
#include "engine_control/server_removal.hpp"
#include "engine_control/server_sign_out.hpp"
#include "engine_control/voice_call.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

namespace {}  // namespace

// Draws nothing until a right click on a server button stores that server's address and the
// pointer's client position in the shared signal. Clearing the signal closes the menu, which the
// backdrop and each item do.
ui::Element ServerMenu(const RailOverlaysProps& p) {
  const auto& s = p.state;
  auto close = ui::use_callback([menu = p.local.server_menu] { menu.set(std::nullopt); });
  const auto open = p.local.server_menu.get();
  if (!open) return ui::none();
  // These name parts of the local copy, and the handlers capture the address by value, so it
  // outlives the clearing of the signal.
  const auto& [a, x, y] = *open;
  const auto& servers = s->server.servers.read();
  // Looked up at each drawing rather than stored with the click. An address no longer in the list
  // gives false for both tests.
  const bool asleep = std::ranges::any_of(servers, [&](const auto& e) { return e.address == a && e.asleep; });
  const bool signed_in =
      std::ranges::any_of(servers, [&](const auto& e) { return e.address == a && e.auth; });
  const auto menu = p.local.server_menu;

  return fragment(
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{s, close, true}),
      div({cls("context-menu"), style(fmt::format("left: {}px; top: {}px;", x, y))},
          button({cls("context-item"),
                  title(asleep ? "Stay connected in the background again"
                               : "Only connect while viewing this server: no presence, badges or "
                                 "notifications from it otherwise"),
                  on_click([s, a, asleep, menu](ui::Event&) {
                    // Sets the opposite of the state the label was drawn from, so the click does
                    // what the item said.
                    s->server.set_asleep(a, !asleep);
                    menu.set(std::nullopt);
                  })},
                 common::line_icon(asleep ? "sun" : "moon", 14), asleep ? "Wake Server" : "Sleep Server"),
          signed_in ? button({cls("context-item"),
                              title("Sign out of this server on this device. It stays in the list; click it "
                                    "to sign in again."),
                              on_click([s, a, menu](ui::Event&) {
                                // The entry stays in the list without its sign-in, and a click on
                                // its button then opens the sign-in dialog.
                                engine_control::log_out(s, a);
                                menu.set(std::nullopt);
                              })},
                             common::line_icon("log-out", 14), "Log Out")
                    : ui::none(),
          button({cls("context-item danger"), on_click([s, a, menu](ui::Event&) {
                    // Unlike Log Out, this is offered for signed-out servers too.
                    engine_control::remove_server(s, a);
                    menu.set(std::nullopt);
                  })},
                 common::line_icon("trash", 14), "Remove Server")));
}

}  // namespace kestrune::components::rail
