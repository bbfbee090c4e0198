#include "components/settings/server_members.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/outside_name.hpp"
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
#include "ui/virtual_list.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

// The display order of a member list, by position in the list the state
// holds (no copy of the records), with the counts of the segments. The
// lower-cased names the sort and the search compare sit end to end in one
// buffer.
struct MemberIndex {
  std::vector<std::size_t> order;   // positions in display order
  std::string folded;               // the lower-cased names, end to end
  std::vector<std::uint32_t> ends;  // by position: where its name ends in `folded`
  std::size_t online = 0;
  std::size_t banned = 0;

  [[nodiscard]] std::string_view key(std::size_t i) const {
    const std::uint32_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(folded).substr(from, ends[i] - from);
  }
};

// Sorts [first, last): a range made of a few sorted runs (a server that
// lists its members by name, members joined since at its end) is merged
// run by run in linear time; any other is sorted whole.
template <class It, class Less>
void sort_runs(It first, It last, Less less) {
  constexpr std::size_t kMostRuns = 16;
  std::vector<It> starts{first};
  for (It it = first; it != last && std::next(it) != last; ++it) {
    if (!less(*std::next(it), *it)) continue;
    starts.push_back(std::next(it));
    if (starts.size() > kMostRuns) {
      std::sort(first, last, less);
      return;
    }
  }
  starts.push_back(last);
  // Merges neighbouring runs until one is left.
  while (starts.size() > 2) {
    std::vector<It> merged{first};
    for (std::size_t i = 2; i < starts.size(); i += 2) {
      std::inplace_merge(starts[i - 2], starts[i - 1], starts[i], less);
      merged.push_back(starts[i]);
    }
    if (starts.size() % 2 == 0) merged.push_back(last);
    starts = std::move(merged);
  }
}

MemberIndex index_members(const std::vector<models::OnlineUser>& all) {
  state::walks::count(all.size());
  MemberIndex index;
  std::size_t bytes = 0;
  for (const auto& m : all) bytes += m.username.size();
  index.folded.reserve(bytes);
  index.ends.reserve(all.size());
  for (const auto& m : all) {
    index.folded += base::unicode::lower(m.username);
    index.ends.push_back(static_cast<std::uint32_t>(index.folded.size()));
    if (m.online && !m.banned) ++index.online;
    if (m.banned) ++index.banned;
  }
  // Sorted as compact keys, away from the records, online members first;
  // the position breaks ties, which makes the order the stable one. A
  // server that lists its members by name already needs one pass per part.
  struct Key {
    std::string_view name;
    std::size_t at;
  };
  const auto before = [](const Key& a, const Key& b) {
    const int c = a.name.compare(b.name);
    return c != 0 ? c < 0 : a.at < b.at;
  };
  std::vector<Key> keys;
  keys.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].online) keys.push_back({index.key(i), i});
  const auto online_end = static_cast<std::ptrdiff_t>(keys.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!all[i].online) keys.push_back({index.key(i), i});
  sort_runs(keys.begin(), keys.begin() + online_end, before);
  sort_runs(keys.begin() + online_end, keys.end(), before);
  index.order.reserve(all.size());
  for (const auto& k : keys) index.order.push_back(k.at);
  return index;
}

// The query as the search compares it.
std::string search_key(std::string_view query) { return base::unicode::lower(base::unicode::trim(query)); }

bool admits(const models::OnlineUser& m, std::string_view lowered_name, MemberFilter filter,
            std::string_view key) {
  if (filter == MemberFilter::Online && (!m.online || m.banned)) return false;
  if (filter == MemberFilter::Banned && !m.banned) return false;
  return key.empty() || lowered_name.find(key) != std::string_view::npos;
}

// The positions in the list of the shown members, in display order.
std::vector<std::size_t> shown_positions(const std::vector<models::OnlineUser>& rows,
                                         const MemberIndex& index, MemberFilter filter,
                                         std::string_view key) {
  std::vector<std::size_t> out;
  if (filter == MemberFilter::All && key.empty()) return index.order;
  for (std::size_t i : index.order)
    if (admits(rows[i], index.key(i), filter, key)) out.push_back(i);
  return out;
}

// What the tab keeps between renders: the order of the member list at the
// revision it was made for, and the shown list of the latest filter and
// query over it. The records themselves stay in the state alone.
struct MembersView {
  std::optional<std::uint64_t> revision;
  MemberIndex index;
  bool shown_known = false;
  MemberFilter filter = MemberFilter::All;
  std::string key;
  std::vector<std::size_t> shown;

  void update(const state::IndexedList<models::OnlineUser>& list, MemberFilter f, std::string_view query) {
    const auto& rows = list.read();
    if (revision != list.revision() || index.ends.size() != rows.size()) {
      index = index_members(rows);
      revision = list.revision();
      shown_known = false;
    }
    std::string k = search_key(query);
    if (shown_known && f == filter && k == key) return;
    shown = shown_positions(rows, index, f, k);
    filter = f;
    key = std::move(k);
    shown_known = true;
  }
  // The first member with `id` in display order (the search and filter aside).
  [[nodiscard]] const models::OnlineUser* find(const std::vector<models::OnlineUser>& rows,
                                               const std::string& id) const {
    for (std::size_t i : index.order)
      if (rows[i].id == id) return &rows[i];
    return nullptr;
  }
};

// Which panel the tab shows, and a number that changes whenever it closes
// or passes to another member: a request of the panel writes its outcome
// only while the number is the one it started with.
struct PanelLife {
  std::optional<std::string> member;
  std::uint64_t epoch = 0;
  void follow(const OpenPanel& open) {
    std::optional<std::string> now = open ? std::optional(open->first) : std::nullopt;
    if (now == member) return;
    member = std::move(now);
    ++epoch;
  }
};

// A row's pitch in the list: 10 px of padding above and below the name line
// (18 px) and the role line (at least 24 px: a pill's 16 px remove button,
// 3 px of padding and a 1 px border each side), 5 px apart, then the list's
// 2 px gap. The stylesheet fixes those heights; wrapped pills and an open
// panel make a row taller, which the list's anchoring absorbs.
constexpr double kRowHeight = 10 + 18 + 5 + 24 + 10 + 2;

// A new search or filter shows its list from the top.
void list_to_top(const ui::VirtualList& list, const ui::Event& e) {
  if (list.rendered().first == 0 && list.in_view().first == 0) return;
  (void)ui::eval(
      "const list = elements[0]?.closest('.ss-section')?.querySelector('.ss-member-list');"
      " if (list) list.scrollTop = 0; return true;",
      e.element());
}

}  // namespace

std::vector<models::OnlineUser> sorted_members(std::vector<models::OnlineUser> members) {
  const MemberIndex index = index_members(members);
  std::vector<models::OnlineUser> out;
  out.reserve(index.order.size());
  for (std::size_t i : index.order) out.push_back(members[i]);
  return out;
}

std::vector<models::OnlineUser> shown_members(const std::vector<models::OnlineUser>& sorted,
                                              MemberFilter filter, std::string_view query) {
  const std::string key = search_key(query);
  std::vector<models::OnlineUser> out;
  for (const auto& m : sorted)
    if (admits(m, base::unicode::lower(m.username), filter, key)) out.push_back(m);
  return out;
}

namespace {

rt::Task<void> change_role_task(api::Api api, std::string member_id, std::string role_id, bool add,
                                ui::Signal<std::optional<Outcome>> notice) {
  auto done = add ? co_await api.assign_role(std::move(role_id), std::move(member_id))
                  : co_await api.remove_role_member(std::move(role_id), std::move(member_id));
  if (done) co_return;
  const auto text = fmt::format("Couldn't update roles: {}", done.error().message());
  settings_log().warn("members: {}", text);
  notice.set(Outcome{false, text});
}

rt::Task<void> unban_task(api::Api api, std::string member_id, std::string member_name,
                          ui::Signal<std::optional<Outcome>> notice) {
  const std::string name = base::outside_name::isolated(member_name);
  auto done = co_await api.unban_user(std::move(member_id));
  if (done) {
    notice.set(Outcome{true, fmt::format("Unbanned {}.", name)});
    co_return;
  }
  const auto text = fmt::format("Couldn't unban {}: {}", name, done.error().message());
  settings_log().warn("members: {}", text);
  notice.set(Outcome{false, text});
}

rt::Task<void> permissions_task(api::Api api, std::string member_id, std::string name,
                                ui::Signal<OpenPanel> open_panel, ui::Signal<std::optional<Outcome>> notice) {
  auto keys = co_await api.get_my_permissions(member_id);
  const auto open = open_panel.peek();
  if (!open || open->first != member_id) co_return;
  const auto failed = fmt::format("Couldn't load {}'s permissions: ", name);
  if (!keys) {
    // Not the summary that no role grants anything: that would be a wrong answer.
    const auto text = failed + keys.error().message();
    settings_log().warn("members: {}", text);
    notice.set(Outcome{false, text});
    open_panel.set(std::nullopt);
    co_return;
  }
  // A failure of this load said earlier is over; any other outcome stays.
  if (const auto& shown = notice.peek(); shown && !shown->ok && shown->text.starts_with(failed))
    notice.set(std::nullopt);
  open_panel.set(std::pair{member_id, RowPanel{RowPanel::Permissions{std::move(*keys)}}});
}

// Runs a panel's request, then clears the busy mark if it is still its own.
rt::Task<void> until_done(rt::Task<void> request, ui::Signal<std::optional<std::uint64_t>> busy,
                          std::uint64_t epoch) {
  co_await std::move(request);
  if (busy.peek() == epoch) busy.set(std::nullopt);
}

}  // namespace

ui::Element MembersTab(const MembersTabProps& p) {
  const auto state = p.state;
  const auto& s = *state;
  const std::vector<models::Role>& roles = s.members.roles.read();
  const bool can_manage_members = s.members.holds(models::Permission::ManageMembers);
  const auto auth = s.server.current_auth();
  const std::string own_id = auth ? auth->user_id : std::string();

  const auto query = ui::use_signal(std::string{});
  const auto filter = ui::use_signal(MemberFilter::All);
  const auto open_panel = ui::use_signal(OpenPanel{});
  const auto role_menu = ui::use_signal(std::optional<MemberMenuAt>{});
  const auto actions_menu = ui::use_signal(std::optional<MemberMenuAt>{});
  const auto notice = ui::use_signal(std::optional<Outcome>{});
  // The epoch of the panel whose request runs; its buttons ignore clicks meanwhile.
  const auto panel_busy = ui::use_signal(std::optional<std::uint64_t>{});
  const auto close_role_menu = ui::use_callback([role_menu] { role_menu.set(std::nullopt); });
  const auto close_actions = ui::use_callback([actions_menu] { actions_menu.set(std::nullopt); });

  const MemberFilter current = filter.get();
  const std::string& typed = query.read();
  auto& view = ui::use_hook([] { return MembersView{}; });
  view.update(s.members.online_users, current, typed);
  const std::vector<models::OnlineUser>& rows = s.members.online_users.peek();
  const MemberIndex& index = view.index;
  const std::vector<std::size_t>& shown = view.shown;

  auto& life = ui::use_hook([] { return std::make_shared<PanelLife>(); });
  life->follow(open_panel.read());
  const bool busy = panel_busy.get() == life->epoch;
  // The panel's requests belong to the tab: a row scrolled out of the list
  // and back finds its request still running and its outcome said.
  const auto run_action = ui::use_callback([state, open_panel, notice, panel_busy,
                                            life = life](MemberActionRequest request) {
    auto api = api_for(state);
    if (!api) return;
    const std::uint64_t epoch = life->epoch;
    const std::string member = request.member_id;
    panel_busy.set(epoch);
    auto still_open = [life, epoch, open_panel, member] {
      const auto& open = open_panel.peek();
      return life->epoch == epoch && open && open->first == member;
    };
    ui::spawn(until_done(member_action_task(std::move(*api), std::move(request),
                                            MemberActionWrites{open_panel, notice, std::move(still_open)}),
                         panel_busy, epoch));
  });

  const ChangeRole change_role = [state, notice](const std::string& member_id, const std::string& role_id,
                                                 bool add) {
    auto api = api_for(state);
    if (!api) return;
    ui::spawn(change_role_task(std::move(*api), member_id, role_id, add, notice));
  };

  const auto member_at = [&](std::size_t i) -> const models::OnlineUser& { return rows[shown[i]]; };
  // Only the rows in and near the view are built.
  const auto list =
      ui::use_virtual_list({.count = shown.size(), .row_height = kRowHeight},
                           [&](std::size_t i) -> const std::string& { return member_at(i).id; });

  auto segment = [&](std::string label, MemberFilter value) {
    return button({cls(current == value ? "active" : ""), on_click([filter, value, list](ui::Event& e) {
                     filter.set(value);
                     list_to_top(list, e);
                   })},
                  std::move(label));
  };
  auto row = [&](std::size_t i) {
    return member_row(MemberRowInputs{member_at(i), own_id, state, roles, open_panel, change_role,
                                      can_manage_members, role_menu, p.is_admin, actions_menu, notice,
                                      run_action, busy});
  };

  ui::Element section = div(
      {cls("ss-section")},
      div({cls("ss-members-toolbar")},
          div({cls("ss-search")}, common::line_icon("search", 14),
              input({type("text"), placeholder("Search members"), value(typed),
                     on_input([query, list](ui::Event& e) {
                       query.set(e.value());
                       list_to_top(list, e);
                     })})),
          div({cls("ss-segmented")}, segment(fmt::format("All · {}", rows.size()), MemberFilter::All),
              segment(fmt::format("Online · {}", index.online), MemberFilter::Online),
              ui::when(
                  index.banned > 0,
                  [&] { return segment(fmt::format("Banned · {}", index.banned), MemberFilter::Banned); }))),
      outcome_line(notice.get()),
      ui::when(shown.empty(), [] { return div({cls("ss-field-help ss-center")}, "No members match."); }),
      list.view({cls("ss-member-list")}, row));

  const auto role_at = role_menu.get();
  ui::Element roles_menu = ui::when(role_at.has_value(), [&] {
    return add_role_menu(state, *role_at, view.find(rows, role_at->user_id), roles, change_role,
                         close_role_menu);
  });

  const auto actions_at = actions_menu.get();
  ui::Element actions = ui::when(actions_at.has_value(), [&] {
    const models::OnlineUser* found = view.find(rows, actions_at->user_id);
    const bool is_banned = found && found->banned;
    const std::string name = found ? found->username : std::string();
    const std::string uid = actions_at->user_id;
    auto item = [&](const char* klass, const char* icon, const char* text, std::function<void()> act) {
      return button({cls(klass), on_click([actions_menu, act = std::move(act)](ui::Event&) {
                       actions_menu.set(std::nullopt);
                       act();
                     })},
                    common::line_icon(icon, 14), text);
    };
    auto open_as = [open_panel, uid](RowPanel panel) {
      return [open_panel, uid, panel] { open_panel.set(std::pair{uid, panel}); };
    };
    auto view_permissions = [state, open_panel, notice, uid, name] {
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
