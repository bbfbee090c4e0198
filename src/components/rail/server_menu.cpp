// The menu of a right-clicked server: sleep or wake, sign out, remove.
#include <algorithm>

#include <fmt/format.h>

#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/rail/rail_overlays.hpp"
#include "control/sign_out.hpp"
#include "control/voice_call.hpp"
#include "state/app_state.hpp"
#include "tls/trust.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

namespace {

// Erases the list entry first, so `a` must not refer to a string inside the server list; the
// menu's handler passes its own copy. The open view is cleared last, after voice and the
// connection status are dealt with.
void remove_server(const state::AppState& s, const std::string& a) {
  s->server.servers.update(
      [&](auto& list) { std::erase_if(list, [&](const models::ServerEntry& e) { return e.address == a; }); });
  tls::forget(a);
  // Read before active_server is cleared below, since both the voice check and that clearing
  // depend on it. Removing a server that is neither open nor in voice leaves the call and the view
  // alone.
  const bool was_open = s->server.active_server.peek() == a;
  if (was_open || s->voice.voice_server.peek() == a) control::leave_voice(s);
  s->server.conn_statuses.update([&](auto& m) { m.erase(a); });
  if (was_open) s->server.active_server.set(std::nullopt);
}

}  // namespace

ui::Element ServerMenu(const RailOverlaysProps& p) {
  const auto& s = p.state;
  // The callback hook runs ahead of the early return, so each render makes the same hook call
  // whether the menu is open or closed.
  auto close = ui::use_callback([menu = p.local.server_menu] { menu.set(std::nullopt); });
  const auto open = p.local.server_menu.get();
  if (!open) return ui::none();
  const auto& [a, x, y] = *open;
  const auto& servers = s->server.servers.read();
  // An address that is no longer in the list gives false for both flags, so the menu then offers
  // Sleep Server and no Log Out.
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
                    // Stores the opposite of the value this render showed instead of flipping the
                    // current one, so a click does what its label said: under "Wake Server" asleep
                    // becomes false, even if it had changed since.
                    s->server.servers.update([&](auto& list) {
                      for (auto& e : list)
                        if (e.address == a) e.asleep = !asleep;
                    });
                    menu.set(std::nullopt);
                  })},
                 common::line_icon(asleep ? "sun" : "moon", 14), asleep ? "Wake Server" : "Sleep Server"),
          signed_in ? button({cls("context-item"),
                              title("Sign out of this server on this device. It stays in the list; click it "
                                    "to sign in again."),
                              on_click([s, a, menu](ui::Event&) {
                                control::log_out(s, a);
                                menu.set(std::nullopt);
                              })},
                             common::line_icon("log-out", 14), "Log Out")
                    : ui::none(),
          button({cls("context-item danger"), on_click([s, a, menu](ui::Event&) {
                    remove_server(s, a);
                    menu.set(std::nullopt);
                  })},
                 common::line_icon("trash", 14), "Remove Server")));
}

}  // namespace kestrune::components::rail
