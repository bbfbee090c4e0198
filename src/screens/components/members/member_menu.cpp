/*
 * Builds the menu for one member and carries out its two actions. Each render works out a hint per
 * action; a hint disables that action's button, and no hint enables it. A click clears the shared
 * menu signal first and then acts on copies held by the handler. Sending a file goes through a
 * task in the root scope, while a DM updates the peer directory and local DM state before the
 * conversation is shown.
 */
#include "components/members/member_menu.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "engine_control/transfer_signalling.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::members {

using namespace ui::html;

namespace {

// False for every member while there is no current auth.
bool is_me(const state::AppState& s, const models::OnlineUser& m) {
  const auto auth = s->server.current_auth();
  return auth && auth->user_id == m.id;
}

// Another of the user's own accounts: its key is one of this device's.
bool own_key(const state::AppState& s, const std::string& key) {
  const auto& keyring = s->dm.keyring.peek();
  return keyring && keyring->owns(key);
}

// The self check comes before the keyring check, because the user's own key may be in the keyring
// too and would give the "another of your own accounts" text.
std::optional<std::string> dm_hint(const state::AppState& s, const models::OnlineUser& m) {
  if (is_me(s, m)) return "That's you";
  const std::string name = base::outside_name::isolated(m.username);
  if (!m.dm_public_key) return fmt::format("{} hasn't set up encrypted DMs yet", name);
  const auto& keyring = s->dm.keyring.get();
  if (keyring && keyring->owns(*m.dm_public_key))
    return fmt::format("{} is another of your own accounts on this device — DMs are between different people",
                       name);
  return std::nullopt;
}

std::optional<std::string> file_hint(const state::AppState& s, const models::OnlineUser& m) {
  if (is_me(s, m)) return "That's you";
  if (!m.online) return fmt::format("{} is offline", base::outside_name::isolated(m.username));
  return std::nullopt;
}

// The number as the shortest decimal that reads back the same (120, 120.5).
std::string shortest(double v) { return fmt::format("{}", v); }

// The menu closes as the request starts, and a task of the menu's own would
// end with it: the request runs in the root scope, so its answer still opens
// the send dialog or shows the notice.
rt::Task<void> start_file_send(state::AppState s, std::string address, std::string id, std::string name) {
  // The parameters are taken by value, so the coroutine's frame owns them after the menu and its
  // props are gone.
  engine_control::transfers::open_send(s, std::move(address), std::move(id), std::move(name));
  co_return;
}

}  // namespace

void open_dm(const state::AppState& s, const models::OnlineUser& member) {
  const auto address = s->server.active_server.peek();
  if (!address || !member.dm_public_key) return;
  const std::string key = *member.dm_public_key;
  if (own_key(s, key)) return;
  const models::DmRoute route{*address, member.id};

  // The directory is written only for an unknown peer or a changed key. The name and avatar flag
  // come from the current member list, the key from the record passed in; a member no longer
  // listed is not learnt.
  const auto known = s->dm.peer(route);
  if (!known || known->public_key != key) {
    const auto& users = s->members.online_users.peek();
    if (auto it = std::ranges::find(users, member.id, &models::OnlineUser::id); it != users.end())
      s->dm.learn_peer(*address, state::DmPeer{it->id, it->username, key, it->has_avatar});
  }

  // Opening twice adds the route once. Routes and pins go by address and member id, but the closed
  // set goes by key.
  s->dm.edit_local([&](models::DmLocal& local) {
    if (std::ranges::find(local.open, route) == local.open.end()) local.open.push_back(route);
    local.closed.erase(key);
    // A pin once written stays: a changed key must be noticed, not trusted.
    local.pins.try_emplace(state::pin_key(route), key);
  });
  s->show_conversation(key);
}

// On the user's own entry both actions are disabled, yet "That's you" appears once, under "Send
// DM".
ui::Element MemberContextMenu(const MemberContextMenuProps& p) {
  const auto& s = p.state;
  const auto& m = p.member;
  const auto dm = dm_hint(s, m);
  const auto file = file_hint(s, m);
  const bool me = is_me(s, m);
  auto close = ui::use_callback([menu = p.menu] { menu.set(std::nullopt); });

  // The horizontal offset counts from the right: x = 900.5 and y = 240 give "right: calc(100vw -
  // 900.5px); top: 240px;", which puts the menu's right edge at x.
  return fragment(
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{s, close, true}),
      div({cls("context-menu"),
           style(fmt::format("right: calc(100vw - {}px); top: {}px;", shortest(p.x), shortest(p.y)))},
          button({cls("context-item"), disabled(dm.has_value()), title(dm.value_or("")),
                  on_click([s, m, menu = p.menu](ui::Event&) {
                    menu.set(std::nullopt);
                    open_dm(s, m);
                  })},
                 common::line_icon("message", 14), "Send DM"),
          dm ? div({cls("context-hint")}, *dm) : ui::none(),
          button(
              {cls("context-item"), disabled(file.has_value()), on_click([s, m, menu = p.menu](ui::Event&) {
                 menu.set(std::nullopt);
                 // The address is read at the click, not at render; with no active server the
                 // click only closes the menu.
                 if (const auto address = s->server.active_server.peek())
                   ui::spawn_root(start_file_send(s, *address, m.id, m.username));
               })},
              common::line_icon("file-up", 14), "Send file…"),
          file && !me ? div({cls("context-hint")}, *file) : ui::none()));
}

}  // namespace kestrune::components::members
