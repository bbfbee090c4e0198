/*
 * Builds the pane that edits one role and works out what a save sends. A render lays the user's
 * draft over the role record twice: once with all there is to draw, and once with only the unsaved
 * edits, which decides whether the save bar shows. Saving packs the changed values and the draft
 * state of the fields into one bundle, sends it from a coroutine and, on success, hands that state
 * back to the draft before the roles are reloaded. Member changes run in a task of their own and
 * touch no draft. Handlers and tasks meet in the signals of one values struct.
 */
#include "components/settings/role_editor.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"
#include "components/common/draft.hpp"
#include "components/common/focus.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/switch.hpp"
#include "components/settings/scroll_menu.hpp"
#include "components/settings/server_roles.hpp"
#include "components/settings/server_settings.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

// Where the "Add member" menu opens, in the client coordinates of the click. The editor keeps it
// as an optional, and having a value is what makes the menu open.
struct RoleMenuAt {
  double x = 0;
  double y = 0;
  bool operator==(const RoleMenuAt&) const = default;
};

// The permission keys of the table, in its order: one switch, one draft field each.
const std::vector<std::string>& permission_keys() {
  // Filled on the first call and kept from then on. Index i means the same permission here, in
  // RoleDraft::keys, in RoleSave::keys and in the row counter of RoleEditor, so a loop over any of
  // them must walk the table in its own order.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& group : PERMISSION_GROUPS)
      for (const auto& row : group.rows) out.emplace_back(row.key);
    return out;
  }();
  return keys;
}

bool role_list_holds(const std::vector<std::string>& list, const std::string& item) {
  return std::ranges::find(list, item) != list.end();
}

// What the user changed over the role: the name, the colour, and each
// permission switch on its own, so that a key another member gave or took
// while the editor is open stays as they left it.
struct RoleDraft {
  common::DraftField<std::string> name;
  common::DraftField<std::string> color;
  std::vector<common::DraftField<bool>> keys;  // in the order of permission_keys()
  bool operator==(const RoleDraft&) const = default;
};

// The loop runs over a list that doesn't change, so each render makes the same hook calls in the
// same order.
RoleDraft use_role_draft(const models::Role& role) {
  RoleDraft d{common::use_draft_field(role.name), common::use_draft_field(role.color), {}};
  for (const auto& key : permission_keys())
    d.keys.push_back(common::use_draft_field(role_list_holds(role.permissions, key)));
  return d;
}

// The role's list with the switches applied: `shown` takes saved switches
// too (what the editor draws), else only the user's unsaved ones (what
// counts as a change and is sent).
std::vector<std::string> permissions_over(const RoleDraft& d, const std::vector<std::string>& record,
                                          bool shown, bool tracked) {
  // Starts from the record, so a key that isn't in the table passes through untouched and the held
  // keys keep their order. With the record {A, B}, B switched off and C switched on, the result is
  // {A, C}: added keys go to the end, in table order.
  auto list = record;
  const auto& keys = permission_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const bool held = role_list_holds(record, keys[i]);
    const auto& field = d.keys[i];
    // The `shown` calls give a plain value, wrapped here to match. The `own` calls may give
    // nothing, and then the record decides. RoleEditor passes `tracked` as true while it renders,
    // and its save handler passes false.
    const std::optional<bool> on = shown ? std::optional(tracked ? field.shown(held) : field.shown_now(held))
                                         : (tracked ? field.own() : field.own_now());
    // A switch turned on and off again equals the record and so leaves no change. Past this line
    // the key is surely absent when it is added, so no repeat arises, and present when it is
    // erased.
    if (!on || *on == held) continue;
    if (*on)
      list.push_back(keys[i]);
    else
      std::erase(list, keys[i]);
  }
  return list;
}

// The fields of one save, each with the record it goes over.
struct RoleSave {
  // What the request carries; a field the user didn't change is empty here.
  RoleChanges changes;
  common::DraftField<std::string>::Pending name;
  common::DraftField<std::string>::Pending color;
  // One entry for each permission key, touched or not, so that the indexes match the draft's.
  std::vector<common::DraftField<bool>::Pending> keys;
};

// Copied by value into handlers and tasks; the copies share the same signals, so a task that ends
// later still updates this editor.
struct RoleEditorValues {
  RoleDraft draft;
  ui::Signal<bool> confirm_delete;
  ui::Signal<std::optional<RoleMenuAt>> add_menu_at;
  // Empty until a save ends or something fails; a new outcome replaces the last one.
  ui::Signal<std::optional<Outcome>> status;
  ui::Signal<bool> saving;
  ui::Signal<bool> deleting;
};

// Logs first, because the text is then moved into the outcome.
void editor_fail(const RoleEditorValues& v, std::string text) {
  settings_log().warn("role editor: {}", text);
  v.status.set(Outcome{false, std::move(text)});
}

// The parameters are taken by value because the coroutine runs on after the click handler that
// spawned it has returned; a reference could dangle across the co_await.
rt::Task<void> save_role_task(api::Api api, std::string role_id, RoleSave save, state::AppState state,
                              RoleEditorValues v) {
  // on_save returns early while this is true, so a second click during the request sends nothing.
  v.saving.set(true);
  auto saved = co_await api.update_role(std::move(role_id), save.changes.name, save.changes.color,
                                        save.changes.permissions);
  // Cleared before the result is looked at, so the user can try again after a failure too.
  v.saving.set(false);
  // The draft isn't touched on failure: the edits stay in the fields and can be sent again.
  if (!saved) co_return editor_fail(v, fmt::format("Couldn't save the role: {}", saved.error().message()));
  // Each field gets back the state taken at the click, not its present one, so what is typed
  // during the request isn't reported as saved.
  v.draft.name.saved(save.name);
  v.draft.color.saved(save.color);
  for (std::size_t i = 0; i < save.keys.size(); ++i) v.draft.keys[i].saved(save.keys[i]);
  v.status.set(Outcome{true, "Role saved."});
  // Comes after the draft has been told what was saved, so the reloaded record meets a draft that
  // already knows of it.
  refresh_roles(state);
}

rt::Task<void> delete_role_task(api::Api api, std::string role_id, state::AppState state,
                                ui::Callback<> on_deleted, RoleEditorValues v) {
  v.deleting.set(true);
  auto deleted = co_await api.delete_role(std::move(role_id));
  v.deleting.set(false);
  // A failed delete leaves the editor open with the reason in its status line; the owner isn't
  // called.
  if (!deleted)
    co_return editor_fail(v, fmt::format("Couldn't delete the role: {}", deleted.error().message()));
  // The owner hears of the deletion before the reload starts, so it can let go of this role before
  // a list without it arrives.
  on_deleted();
  refresh_roles(state);
}

// Has no busy flag, so changes to several members may run side by side. Success writes nothing to
// the status line; only a failure shows.
rt::Task<void> change_role_member_task(api::Api api, std::string role_id, std::string user_id, bool add,
                                       RoleEditorValues v) {
  // Only the chosen branch is evaluated, so the ids are moved once.
  auto done = add ? co_await api.assign_role(std::move(role_id), std::move(user_id))
                  : co_await api.remove_role_member(std::move(role_id), std::move(user_id));
  if (!done) editor_fail(v, fmt::format("Couldn't update the member: {}", done.error().message()));
}

// The holders shown as chips; the count above them names them all.
constexpr std::size_t kHolderChipsShown = 200;

}  // namespace

// The name is compared after trimming: "Mods " over "Mods" is no change. A name the user emptied
// comes out as an empty string, not as an empty optional, and on_save relies on that difference to
// refuse it.
RoleChanges role_changes(const models::Role& role, std::string_view name, std::string_view color,
                         const std::vector<std::string>& permissions) {
  RoleChanges out;
  if (const auto trimmed = base::unicode::trim(name); trimmed != role.name) out.name = std::string(trimmed);
  // Compared letter for letter, so "#E74C3C" over "#e74c3c" counts as a change, although the
  // swatches treat the two as the same colour.
  if (color != role.color) out.color = std::string(color);
  // Sorts copies, so that {A, B} equals {B, A} while {A, A} still differs from {A}; the caller's
  // own order is what goes out.
  auto saved = role.permissions;
  auto edited = permissions;
  std::ranges::sort(saved);
  std::ranges::sort(edited);
  if (saved != edited) out.permissions = permissions;
  return out;
}

bool role_dirty(const models::Role& role, std::string_view name, std::string_view color,
                std::vector<std::string> permissions) {
  return role_changes(role, name, color, permissions).any();
}

// The hooks are all called at the top, before any branch, so each render calls them alike. What
// follows reads the draft and the members, builds the parts and puts them together at the end.
ui::Element RoleEditor(const RoleEditorPropsWithOwner& p) {
  const auto& role = p.role;
  const auto state = p.state;
  const RoleEditorValues v{use_role_draft(role),
                           ui::use_signal(false),
                           ui::use_signal(std::optional<RoleMenuAt>{}),
                           ui::use_signal(std::optional<Outcome>{}),
                           ui::use_signal(false),
                           ui::use_signal(false)};
  const auto close_menu = ui::use_callback([v] { v.add_menu_at.set(std::nullopt); });

  const std::string name = v.draft.name.shown(role.name);
  const std::string color = v.draft.color.shown(role.color);
  const auto permissions = permissions_over(v.draft, role.permissions, true, true);
  // A field the user left alone falls back on the role's present value and can't count as a
  // change. If another member renames the role while only the colour is edited here, the name is
  // compared with itself and only the colour makes the draft dirty.
  const bool dirty =
      role_dirty(role, v.draft.name.own().value_or(role.name), v.draft.color.own().value_or(role.color),
                 permissions_over(v.draft, role.permissions, false, true));
  // Used for the preview pill only. The input keeps the untrimmed name, or a space typed at its
  // end would vanish before the next word.
  const std::string trimmed(base::unicode::trim(name));
  const auto auth = state->server.current_auth();
  const std::string preview = auth ? auth->username : "Username";
  // Pointers into p.members, good for this render only; the handlers below copy the ids they need.
  std::vector<const models::OnlineUser*> holders;
  std::vector<const models::OnlineUser*> candidates;
  // A banned member who holds the role is still counted and shown, but a banned one without it
  // isn't offered.
  for (const auto& m : p.members) {
    if (role_list_holds(m.role_ids, role.id))
      holders.push_back(&m);
    else if (!m.banned)
      candidates.push_back(&m);
  }
  // Locks the name, the colour and the switches. Adding and removing members hangs on
  // can_manage_members instead, so one half may be editable without the other.
  const bool roles_ro = !p.can_manage_roles;
  const std::string role_id = role.id;

  // Shared by the chips, which remove, and the menu, which adds. Without an api handle the click
  // does nothing.
  auto set_member = [state, role_id, v](std::string user_id, bool add) {
    auto api = api_for(state);
    if (!api) return;
    ui::spawn(change_role_member_task(std::move(*api), role_id, std::move(user_id), add, v));
  };

  std::vector<ui::Element> swatches;
  for (const auto swatch : ROLE_SWATCHES) {
    // Case is ignored, so a role saved as "#E74C3C" still lights its swatch. A colour that isn't
    // "#" and six digits long lights none.
    const bool chosen = color.size() == 7 && base::ascii::iequals(color, swatch);
    swatches.push_back(
        button({cls(chosen ? "ss-swatch selected" : "ss-swatch"),
                style(fmt::format("background: {};", swatch)), title(std::string(swatch)), disabled(roles_ro),
                on_click([v, swatch](ui::Event&) { v.draft.color.set(std::string(swatch)); })}));
  }
  swatches.push_back(label({cls("ss-swatch custom"), title("Custom color")},
                           input({type("color"), value(color), disabled(roles_ro),
                                  on_input([v](ui::Event& e) { v.draft.color.set(e.value()); })}),
                           common::line_icon("plus", 12)));

  std::vector<ui::Element> groups;
  // Runs on across the groups and isn't reset for each: "Chat" has three rows, so the first row of
  // "Moderation" is index 3.
  std::size_t key_index = 0;
  for (const auto& group : PERMISSION_GROUPS) {
    std::vector<ui::Element> rows;
    for (const auto& row : group.rows) {
      const std::string key(row.key);
      // Copied, because the switch's callback runs long after this loop has ended.
      const auto field = v.draft.keys[key_index++];
      rows.push_back(
          label({cls(roles_ro ? "ss-perm readonly" : "ss-perm")},
                div({cls("ss-perm-text")}, span({cls("ss-perm-label")}, row.label),
                    span({cls("ss-perm-desc")}, row.description)),
                ui::component(common::Switch,
                              common::SwitchProps{role_list_holds(permissions, key), roles_ro,
                                                  ui::Callback<bool>([field](bool on) { field.set(on); })})));
    }
    groups.push_back(div({cls("ss-perm-group")}, div({cls("ss-eyebrow")}, group.title), std::move(rows)));
  }

  // A role most of a large server holds would put thousands of chips and
  // avatars on the page: the first ones show, the Members tab lists the rest.
  std::vector<ui::Element> chips;
  // With 250 holders the heading says 250, 200 chips are built and the line below them says 50
  // more.
  const std::size_t shown_holders = std::min(holders.size(), kHolderChipsShown);
  for (std::size_t i = 0; i < shown_holders; ++i) {
    const auto& m = *holders[i];
    const auto avatar = state->member_avatar_url(m);
    chips.push_back(
        span({cls("ss-member-chip"), common::cleaned_text()},
             span({cls("avatar-inset circle")}, avatar ? img({cls("ss-mini-avatar"), src(*avatar), alt("")})
                                                       : span({cls("ss-mini-avatar")}, initial(m.username))),
             m.username,
             ui::when(p.can_manage_members,
                      [&] {
                        return button(
                            {cls("ss-chip-x"), title("Remove from role"),
                             on_click([set_member, id = m.id](ui::Event&) { set_member(id, false); })},
                            common::line_icon("x", 11));
                      }))
            .with_key(m.id));
  }

  // Only what the user changed is sent: a field they left alone keeps what
  // others set, also when it changed after the editor opened.
  auto on_save = [v, state, role](ui::Event&) {
    if (v.saving.peek()) return;
    // Worked out afresh at the click from the draft's current values, not from what the last
    // render found. The pending states are taken in the same step, so they describe the same
    // moment as the changes.
    RoleSave save{role_changes(role, v.draft.name.own_now().value_or(role.name),
                               v.draft.color.own_now().value_or(role.color),
                               permissions_over(v.draft, role.permissions, false, false)),
                  v.draft.name.pending(role.name),
                  v.draft.color.pending(role.color),
                  {}};
    // Must come before the check for no changes: an emptied name is a change, and "   " trims to
    // one.
    if (save.changes.name && save.changes.name->empty()) {
      v.status.set(Outcome{false, "Give the role a name before saving."});
      return;
    }
    if (!save.changes.any()) return;
    const auto& keys = permission_keys();
    // Filled for each key in table order, as save_role_task matches these to the draft by index.
    for (std::size_t i = 0; i < keys.size(); ++i)
      save.keys.push_back(v.draft.keys[i].pending(role_list_holds(role.permissions, keys[i])));
    auto api = api_for(state);
    if (!api) return;
    ui::spawn(save_role_task(std::move(*api), role.id, std::move(save), state, v));
  };
  auto on_reset = [v](ui::Event&) {
    v.draft.name.reset();
    v.draft.color.reset();
    for (const auto& key : v.draft.keys) key.reset();
  };
  auto on_delete = [v, state, role_id, on_deleted = p.on_deleted](ui::Event&) {
    // Drops a second click while the first delete is still under way.
    if (v.deleting.peek()) return;
    auto api = api_for(state);
    if (!api) return;
    ui::spawn(delete_role_task(std::move(*api), role_id, state, on_deleted, v));
  };

  // Deleting takes two clicks: the first only sets confirm_delete, which swaps the button for the
  // question, and Cancel sets it back.
  ui::Element danger = ui::when(p.can_manage_roles, [&] {
    if (!v.confirm_delete.get())
      return div({cls("ss-danger-zone")}, button({cls("ghost-btn small danger"),
                                                  on_click([v](ui::Event&) { v.confirm_delete.set(true); })},
                                                 common::line_icon("trash", 13), "Delete role"));
    return div(
        {cls("ss-danger-zone")},
        span({cls("ss-danger-text")},
             fmt::format("Delete “{}”? Members keep their accounts but lose this role's permissions.",
                         base::outside_name::isolated(role.name))),
        button({cls("ghost-btn"), on_click([v](ui::Event&) { v.confirm_delete.set(false); })}, "Cancel"),
        button({cls("danger-btn"), on_click(on_delete)}, "Delete role"));
  });

  // The draft's colour is set as a variable on the outermost element, so whatever inside it uses
  // the variable follows an unsaved colour at once.
  ui::Element pane = div(
      {cls("ss-role-editor"), style(fmt::format("--role-color: {};", color))},
      div({cls("ss-role-preview")}, div({cls("ss-preview-avatar")}, initial(preview)),
          div({cls("ss-preview-text")}, span({cls("ss-preview-name"), common::isolated_name()}, preview),
              span({cls("ss-preview-caption")}, "Your name with this role on top")),
          span({cls("ss-role-pill"), common::cleaned_text()}, span({cls("ss-role-pill-dot")}),
               trimmed.empty() ? std::string("role") : trimmed)),
      div({cls("ss-field")}, label({cls("ss-field-label"), attr("for", "ss-role-name")}, "Role name"),
          input({id("ss-role-name"), cls("text-input"), type("text"), attr("maxlength", "32"), value(name),
                 disabled(roles_ro), on_input([v](ui::Event& e) { v.draft.name.set(e.value()); }),
                 p.focus_name ? on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); })
                              : ui::html::Prop{}})),
      div({cls("ss-field")}, span({cls("ss-field-label")}, "Color"),
          div({cls("ss-swatches")}, std::move(swatches))),
      div({cls("ss-field")}, span({cls("ss-field-label")}, "Permissions"),
          div({cls("ss-perm-groups")}, std::move(groups))),
      div({cls("ss-field")},
          div({cls("ss-field-head")},
              span({cls("ss-field-label")}, fmt::format("Members — {}", holders.size())),
              ui::when(p.can_manage_members && !candidates.empty(),
                       [&] {
                         return button({cls("ghost-btn small"), on_click([v](ui::Event& e) {
                                          v.add_menu_at.set(RoleMenuAt{e.client_x(), e.client_y()});
                                        })},
                                       common::line_icon("user-plus", 13), "Add member");
                       })),
          holders.empty() ? div({cls("ss-field-help")}, "Nobody has this role yet.")
                          : div({cls("ss-role-members")}, std::move(chips)),
          ui::when(holders.size() > shown_holders,
                   [&] {
                     return div({cls("ss-field-help")},
                                fmt::format("And {} more: the Members tab lists everyone.",
                                            holders.size() - shown_holders));
                   })),
      outcome_line(v.status.get()), std::move(danger), ui::when(p.can_manage_roles && dirty, [&] {
        return div({cls("ss-savebar")}, span({}, "You have unsaved changes."),
                   button({cls("ghost-btn"), on_click(on_reset)}, "Reset"),
                   button({cls("primary-btn"), on_click(on_save)}, "Save changes"));
      }));

  const auto menu_at = v.add_menu_at.get();
  // The body runs only when there is a position, so reading through menu_at is valid there. Every
  // candidate is handed over without a cap, unlike the chips, since the menu builds only the rows
  // in view. The entries carry no colour and so show no dot.
  ui::Element menu = ui::when(menu_at.has_value(), [&] {
    std::vector<ScrollMenuEntry> entries;
    entries.reserve(candidates.size());
    for (const auto* m : candidates) entries.push_back({m->id, m->username, std::nullopt});
    return ui::component(ScrollMenu, ScrollMenuProps{state, menu_at->x, menu_at->y, std::move(entries),
                                                     ui::Callback<std::string>([set_member](std::string id) {
                                                       set_member(std::move(id), true);
                                                     }),
                                                     close_menu});
  });
  return fragment(std::move(pane), std::move(menu));
}

}  // namespace kestrune::components::settings
