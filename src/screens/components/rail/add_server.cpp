// Adding a server from the rail, join links, and storing a sign-in.
#include <algorithm>

#include <fmt/format.h>

#include "account/profile.hpp"
#include "base/unicode_text.hpp"
#include "components/common/focus.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/rail/rail_overlays.hpp"
#include "components/rail/server_address.hpp"
#include "components/signin/auth_modal.hpp"
#include "components/signin/device_link_modals.hpp"
#include "models/invite_link.hpp"
#include "session/server_connection.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

namespace {

bool is_link(std::string_view text) {
  std::string lower(text.substr(0, 11));
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.starts_with("kestrune://") || models::invite_link::parse(text).has_value();
}

// Enter and the Connect button both end here. Blank input does nothing and leaves the popover
// open.
void submit(const state::AppState& s, const RailLocals& local) {
  const std::string text = local.add_input.peek();
  const std::string_view trimmed = base::unicode::trim(text);
  if (trimmed.empty()) return;
  // A bare address is checked here, where the error can stand under the field.
  if (!is_link(trimmed)) {
    // On an error the popover and the typed text stay, so the user can correct them:
    // "chat.example.org:99999" stops here because of its port. Links skip this check, since
    // address_error knows only host[:port].
    if (auto error = address_error(trimmed)) {
      local.add_error.set(std::move(error));
      return;
    }
  }
  // Reached only with a link or a well-formed address. The input is emptied here and not by Escape
  // or Cancel, which just hide the popover, so a half-typed address is still there when it opens
  // again.
  local.add_error.set(std::nullopt);
  s->open_entry(text);
  local.add_popover_y.set(std::nullopt);
  local.add_input.set("");
}

}  // namespace

// Runs from the rail's effect. The address comes from outside the app, so it is checked before it
// is compared with the saved servers or given to the sign-in dialog.
void take_join_link(const state::AppState& s, const RailLocals& local) {
  const auto link = s->account.take_join_link();
  if (!link) return;
  if (auto error = address_error(link->address)) {
    s->desktop.show_notice(std::move(*error));
    return;
  }
  const auto& servers = s->server.servers.peek();
  // A saved entry without a sign-in does not count: it falls through to the sign-in dialog below,
  // with the link's code.
  if (std::ranges::any_of(servers, [&](const auto& e) { return e.address == link->address && e.auth; })) {
    // The hub is closed as well, because the rail does not mark a server's button as active while
    // the hub is open.
    s->dm.close_hub();
    session::select_server(s, link->address);
    return;
  }
  // The address goes last: its presence is what makes SignInDialogs draw the sign-in dialog, which
  // also takes the code and the name. The name is emptied so that one from an earlier request
  // cannot turn up beside this link's address.
  local.signin_invite.set(link->code);
  local.signin_username.set(std::nullopt);
  local.signin_address.set(link->address);
}

// The common end of the link dialog and the sign-in dialog. The sign-in is stored before anything
// else, so the server already has it when it is shown.
void signed_in(const state::AppState& s, const RailLocals& local, const std::string& address,
               const models::AuthResponse& answer, bool with_identity) {
  s->server.store_sign_in(address, answer, with_identity);
  if (with_identity) {
    account::push_all(s);
    account::seed_profile(s);
  }
  s->show_server(address);
  // Either dialog may have led here, so the values of both are cleared: the three signals for the
  // sign-in dialog, and the pending link by the same call its own close button uses.
  local.signin_address.set(std::nullopt);
  local.signin_invite.set(std::nullopt);
  local.signin_username.set(std::nullopt);
  s->account.signin_link_used();
}

ui::Element AddServerPopover(const RailOverlaysProps& p) {
  const auto& s = p.state;
  const auto& local = p.local;
  // Made before the early return, so that a closed and an open popover call the same hooks.
  auto close = ui::use_callback([y = local.add_popover_y] { y.set(std::nullopt); });
  // The client y of the click on the add button; no value means the popover is closed.
  const auto y = local.add_popover_y.get();
  if (!y) return ui::none();
  const auto error = local.add_error.get();
  // The top edge stands 24 pixels above the click but at least 180 above the window's bottom. In a
  // window 800 high a click at 700 gives min(676, 620), so 620.
  return fragment(
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{s, close, true}),
      div({cls("add-server-popover"), style(fmt::format("top: min({}px, calc(100vh - 180px));", *y - 24)),
           on_keydown([y = local.add_popover_y](ui::Event& e) {
             if (e.key() == "Escape") y.set(std::nullopt);
           })},
          input({cls("text-input"), type("text"), placeholder("host:port or a link"),
                 title("A server address, an invite link or a sign-in link"), value(local.add_input.get()),
                 on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
                 on_input([local](ui::Event& e) {
                   local.add_input.set(e.value());
                   // The message was about the text before this keystroke; submit checks the new
                   // text again.
                   local.add_error.set(std::nullopt);
                 }),
                 on_keydown([s, local](ui::Event& e) {
                   if (e.key() == "Enter") submit(s, local);
                 })}),
          error ? div({cls("error-text add-server-error")}, *error) : ui::none(),
          div({cls("popover-actions")},
              button({cls("primary-btn"), on_click([s, local](ui::Event&) { submit(s, local); })}, "Connect"),
              button({cls("ghost-btn"),
                      on_click([y = local.add_popover_y](ui::Event&) { y.set(std::nullopt); })},
                     "Cancel")),
          s->account.identity.get()
              ? ui::none()
              : button({cls("ghost-btn add-server-scan"), on_click([s, y = local.add_popover_y](ui::Event&) {
                          // The popover is closed first, so that it does not stay open together
                          // with the start dialog.
                          y.set(std::nullopt);
                          s->account.show_signin_start(true);
                        })},
                       "Sign in with another device")));
}

ui::Element SignInDialogs(const RailOverlaysProps& p) {
  const auto& s = p.state;
  const auto& local = p.local;
  auto close_start = ui::use_callback([s] { s->account.show_signin_start(false); });
  // The start dialog hands over an address and a user name here and gives way to the sign-in
  // dialog. An invite code left from a link would belong to another request, so it is dropped.
  auto ask_by_name = ui::use_callback([s, local](std::string address, std::string user) {
    s->account.show_signin_start(false);
    local.signin_invite.set(std::nullopt);
    local.signin_username.set(std::move(user));
    local.signin_address.set(std::move(address));
  });
  auto close_link = ui::use_callback([s] { s->account.signin_link_used(); });
  // All three are cleared, though the address alone closes the dialog: a click on a signed-out
  // server sets only the address and relies on the code and the name being empty.
  auto close_auth = ui::use_callback([local] {
    local.signin_address.set(std::nullopt);
    local.signin_invite.set(std::nullopt);
    local.signin_username.set(std::nullopt);
  });
  auto on_signed_in =
      ui::use_callback([s, local](std::string address, models::AuthResponse answer, bool identity) {
        signed_in(s, local, address, answer, identity);
      });
  const auto address = local.signin_address.get();
  return fragment(
      ui::when(s->account.signin_start_open.get(),
               [&] {
                 return ui::component(signin::SignInStartModal,
                                      signin::SignInStartModalProps{close_start, ask_by_name, s});
               }),
      ui::when(s->account.pending_signin_link.get().has_value(),
               [&] {
                 return ui::component(signin::QrSignInModal,
                                      signin::QrSignInModalProps{s, *s->account.pending_signin_link.get(),
                                                                 close_link, on_signed_in});
               }),
      ui::when(address.has_value(), [&] {
        return ui::component(signin::AuthModal,
                             signin::AuthModalProps{s, *address, local.signin_invite.get(),
                                                    local.signin_username.get(), close_auth, on_signed_in});
      }));
}

}  // namespace kestrune::components::rail
