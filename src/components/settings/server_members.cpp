/*
 * Lists the server's members with search, filters, role changes and account actions. Each render
 * sorts the whole list, counts it for the filter buttons and narrows it to the rows shown. Three
 * signals say what is open: one row panel, the role menu and the actions menu. The rows are given
 * all three, while the menus are drawn here, outside the list. Requests run as coroutines that
 * report through one notice signal, and the permissions request also writes to the open panel.
 */
#include "components/settings/server_members.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/markup/emoji_picker.hpp"
#include "components/settings/member_row.hpp"
#include "components/settings/server_settings.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

// Puts online members first and orders each group by lowercased name: Zed and Bob online with
// alice offline give Bob, Zed, alice. Names are lowercased once per member instead of in every
// comparison, and members with equal keys keep their incoming order.
std::vector<models::OnlineUser> sorted_members(std::vector<models::OnlineUser> members) {
  std::vector<std::pair<std::string, models::OnlineUser>> keyed;
  keyed.reserve(members.size());
  // std::move is only a cast here; the member is moved inside emplace_back, after lower has read
  // the username, so the order in which the arguments are evaluated doesn't matter.
  for (auto& m : members) keyed.emplace_back(base::unicode::lower(m.username), std::move(m));
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.second.online != b.second.online) return a.second.online;
    return a.first < b.first;
  });
  std::vector<models::OnlineUser> out;
  out.reserve(keyed.size());
  for (auto& [_, m] : keyed) out.push_back(std::move(m));
  return out;
}

// Keeps the order it is given. The query is trimmed, lowercased and looked for anywhere in the
// name, so " AL " finds both Alice and Sal; a blank query lets every name through.
std::vector<models::OnlineUser> shown_members(const std::vector<models::OnlineUser>& sorted,
                                              MemberFilter filter, std::string_view query) {
  const std::string q = base::unicode::lower(base::unicode::trim(query));
  std::vector<models::OnlineUser> out;
  for (const auto& m : sorted) {
    // A banned member still marked online is left out, which keeps this list in step with the
    // Online count on the button in MembersTab.
    if (filter == MemberFilter::Online && (!m.online || m.banned)) continue;
    if (filter == MemberFilter::Banned && !m.banned) continue;
    if (!q.empty() && base::unicode::lower(m.username).find(q) == std::string::npos) continue;
    out.push_back(m);
  }
  return out;
}

namespace {

// Both requests take the role id before the member id, and as both are strings the compiler won't
// notice a swap. Success says nothing and changes no state here; a failure is logged and shown.
rt::Task<void> change_role_task(api::Api api, std::string member_id, std::string role_id, bool add,
                                ui::Signal<std::optional<Outcome>> notice) {
  auto done = add ? co_await api.assign_role(std::move(role_id), std::move(member_id))
                  : co_await api.remove_role_member(std::move(role_id), std::move(member_id));
  if (done) co_return;
  const auto text = fmt::format("Couldn't update roles: {}", done.error().message());
  settings_log().warn("members: {}", text);
  notice.set(Outcome{false, text});
}

// Success is reported as well, unlike a role change. The name serves only the messages; the
// request goes by member_id.
rt::Task<void> unban_task(api::Api api, std::string member_id, std::string name,
                          ui::Signal<std::optional<Outcome>> notice) {
  auto done = co_await api.unban_user(std::move(member_id));
  if (done) {
    notice.set(Outcome{true, fmt::format("Unbanned {}.", name)});
    co_return;
  }
  const auto text = fmt::format("Couldn't unban {}: {}", name, done.error().message());
  settings_log().warn("members: {}", text);
  notice.set(Outcome{false, text});
}

// Fills a panel that the caller has already opened; it doesn't open one for an answer nobody is
// waiting for.
rt::Task<void> permissions_task(api::Api api, std::string member_id, std::string name,
                                ui::Signal<OpenPanel> open_panel, ui::Signal<std::optional<Outcome>> notice) {
  auto keys = co_await api.get_my_permissions(member_id);
  // During the wait the panel may have been closed, or another member's opened. The answer no
  // longer has a place then and is dropped, and so is an error.
  const auto open = open_panel.peek();
  if (!open || open->first != member_id) co_return;
  if (!keys) {
    // Not the summary that no role grants anything: that would be a wrong answer.
    const auto text = fmt::format("Couldn't load {}'s permissions: {}", name, keys.error().message());
    settings_log().warn("members: {}", text);
    notice.set(Outcome{false, text});
    open_panel.set(std::nullopt);
    co_return;
  }
  open_panel.set(std::pair{member_id, RowPanel{RowPanel::Permissions{std::move(*keys)}}});
}

}  // namespace

ui::Element MembersTab(const MembersTabProps& p) {
  const auto state = p.state;
  const auto& s = *state;
  const auto members = sorted_members(s.members.online_users.get());
  const std::vector<models::Role> roles = s.members.roles.get();
  const bool can_manage_members = holds_key(s.members.my_permissions.get(), "manage_members");
  const auto auth = s.server.current_auth();
  const std::string own_id = auth ? auth->user_id : std::string();

  const auto query = ui::use_signal(std::string{});
  const auto filter = ui::use_signal(MemberFilter::All);
  // Holds at most one member id with its panel, so opening a panel on one row closes the one on
  // another.
  const auto open_panel = ui::use_signal(OpenPanel{});
  const auto role_menu = ui::use_signal(std::optional<MemberMenuAt>{});
  const auto actions_menu = ui::use_signal(std::optional<MemberMenuAt>{});
  const auto notice = ui::use_signal(std::optional<Outcome>{});
  const auto close_role_menu = ui::use_callback([role_menu] { role_menu.set(std::nullopt); });
  const auto close_actions = ui::use_callback([actions_menu] { actions_menu.set(std::nullopt); });

  // Given to the rows and to the role menu, so a change from either takes the same path. The
  // coroutine takes the ids by value because it can outlive the references passed in here.
  const ChangeRole change_role = [state, notice](const std::string& member_id, const std::string& role_id,
                                                 bool add) {
    auto api = api_for(state);
    if (!api) return;
    ui::spawn(change_role_task(std::move(*api), member_id, role_id, add, notice));
  };

  // Counted over all members rather than those the search leaves, so the figures on the buttons
  // hold still while someone types.
  const auto online = std::ranges::count_if(members, [](const auto& m) { return m.online && !m.banned; });
  const auto banned = std::ranges::count_if(members, [](const auto& m) { return m.banned; });
  const MemberFilter current = filter.get();
  const std::string typed = query.get();
  const auto shown = shown_members(members, current, typed);

  auto segment = [&](std::string label, MemberFilter value) {
    return button(
        {cls(current == value ? "active" : ""), on_click([filter, value](ui::Event&) { filter.set(value); })},
        std::move(label));
  };
  std::vector<ui::Element> rows;
  rows.reserve(shown.size());
  for (const auto& m : shown)
    rows.push_back(
        member_row(MemberRowInputs{m, own_id, state, roles, open_panel, change_role, can_manage_members,
                                   role_menu, p.is_admin, actions_menu, notice}));

  ui::Element section = div(
      {cls("ss-section")},
      div({cls("ss-members-toolbar")},
          div({cls("ss-search")}, common::line_icon("search", 14),
              input({type("text"), placeholder("Search members"), value(typed),
                     on_input([query](ui::Event& e) { query.set(e.value()); })})),
          div({cls("ss-segmented")}, segment(fmt::format("All · {}", members.size()), MemberFilter::All),
              segment(fmt::format("Online · {}", online), MemberFilter::Online),
              ui::when(banned > 0,
                       [&] { return segment(fmt::format("Banned · {}", banned), MemberFilter::Banned); }))),
      outcome_line(notice.get()),
      ui::when(shown.empty(), [] { return div({cls("ss-field-help ss-center")}, "No members match."); }),
      div({cls("ss-member-list")}, std::move(rows)));

  const auto role_at = role_menu.get();
  ui::Element roles_menu = ui::when(role_at.has_value(), [&] {
    return add_role_menu(state, *role_at, members, roles, change_role, role_menu, close_role_menu);
  });

  const auto actions_at = actions_menu.get();
  ui::Element actions = ui::when(actions_at.has_value(), [&] {
    // The menu signal gives an id, so the member is looked up in the current list, and the menu
    // follows a ban or unban that happens while it is open. A member who has left the list gets an
    // empty name and counts as not banned.
    const auto found = std::ranges::find(members, actions_at->user_id, &models::OnlineUser::id);
    const bool is_banned = found != members.end() && found->banned;
    const std::string name = found != members.end() ? found->username : std::string();
    const std::string uid = actions_at->user_id;
    auto item = [&](const char* klass, const char* icon, const char* text, std::function<void()> act) {
      return button({cls(klass), on_click([actions_menu, act = std::move(act)](ui::Event&) {
                       // The menu closes before the action runs, so an action that opens a panel
                       // doesn't leave the menu over it.
                       actions_menu.set(std::nullopt);
                       act();
                     })},
                    common::line_icon(icon, 14), text);
    };
    // Only opens a panel for this member and sends nothing. Reset, ban and delete start this way,
    // while Unban sends its request at once.
    auto open_as = [open_panel, uid](RowPanel panel) {
      return [open_panel, uid, panel] { open_panel.set(std::pair{uid, panel}); };
    };
    auto view_permissions = [state, open_panel, notice, uid, name] {
      // The panel has to be open before the request starts, because permissions_task drops its
      // answer unless it finds a panel for this member. It opens without keys and receives them
      // when the answer arrives.
      open_panel.set(std::pair{uid, RowPanel{RowPanel::Permissions{}}});
      auto api = api_for(state);
      if (!api) return;
      ui::spawn(permissions_task(std::move(*api), uid, name, open_panel, notice));
    };
    auto unban = [state, notice, uid, name] {
      auto api = api_for(state);
      if (!api) return;
      ui::spawn(unban_task(std::move(*api), uid, name, notice));
    };
    // The menu's left edge goes 200 px to the left of the stored x: an x of 640 puts it at 440.
    return fragment(
        ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{state, close_actions, true}),
        div({cls("context-menu"),
             style(fmt::format("left: calc({}px - 200px); top: {}px;", markup::css_number(actions_at->x),
                               markup::css_number(actions_at->y)))},
            item("context-item", "shield", "View permissions", view_permissions),
            item("context-item", "key-round", "Reset password…",
                 open_as(RowPanel{RowPanel::ResetPassword{}})),
            is_banned ? item("context-item", "ban", "Unban", unban)
                      : item("context-item danger", "ban", "Ban…", open_as(RowPanel{RowPanel::ConfirmBan{}})),
            item("context-item danger", "trash", "Delete account…",
                 open_as(RowPanel{RowPanel::ConfirmDelete{}}))));
  });
  return fragment(std::move(section), std::move(roles_menu), std::move(actions));
}

}  // namespace kestrune::components::settings
