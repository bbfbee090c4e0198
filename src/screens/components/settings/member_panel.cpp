/*
 * Draws the panel for the alternative its RowPanel holds and carries out the requests started from
 * it. The panel keeps no state of its own: what is typed goes into the tab's open-panel signal and
 * comes back through the props. A confirmed action is handed to the run callback, and
 * member_action_task sends it, writes the notice and clears the signal on success. Both name the
 * member by id in requests and by the isolated name in sentences.
 */
#include "components/settings/member_panel.hpp"

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "components/settings/role_editor.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

// The parameters are values because the task is suspended during the request and can outlast the
// panel that asked for it.
rt::Task<void> member_action_task(api::Api api, MemberActionRequest r, MemberActionWrites out) {
  const std::string name = base::outside_name::isolated(r.name);
  // Delete is the last branch and takes whatever is neither Reset nor Ban, so a new MemberAction
  // needs its own branch here and in the texts below.
  Result<void> done = r.action == MemberAction::Reset
                          ? co_await api.reset_user_password(r.member_id, r.password)
                      : r.action == MemberAction::Ban ? co_await api.ban_user(r.member_id)
                                                      : co_await api.delete_user(r.member_id);
  // Must come after the await and before the first write, since the user may have closed the panel
  // or opened another in the meantime. Only the report is dropped; the server may already have
  // carried out the action.
  if (!out.still_open()) co_return;  // the panel went away: the request is abandoned
  if (!done) {
    const std::string error = done.error().message();
    const std::string text =
        r.action == MemberAction::Reset ? fmt::format("Couldn't reset the password: {}", error)
        : r.action == MemberAction::Ban ? fmt::format("Couldn't ban {}: {}", name, error)
                                        : fmt::format("Couldn't delete {}: {}", name, error);
    settings_log().warn("members: {}", text);
    out.notice.set(Outcome{false, text});
    // The panel stays open after a failure, with the typed password still in its signal, so the
    // user can try again.
    co_return;
  }
  out.notice.set(Outcome{true, r.action == MemberAction::Reset
                                   ? fmt::format("Password reset for {}. Let them know the new one.", name)
                               : r.action == MemberAction::Ban ? fmt::format("Banned {}.", name)
                                                               : fmt::format("Deleted {}'s account.", name)});
  out.open_panel.set(std::nullopt);
}

// Scans the groups in order, and the first row with the key gives the label.
std::string permission_label(std::string_view key) {
  for (const auto& group : PERMISSION_GROUPS)
    for (const auto& row : group.rows)
      if (row.key == key) return std::string(row.label);
  return "Unknown permission";
}

ui::Element MemberPanel(const MemberPanelProps& p) {
  const std::string id = p.member.id;
  const std::string member_name = p.member.username;
  // The name as it sits in the panel's sentences.
  const std::string name = base::outside_name::isolated(member_name);
  // Ban, delete and reset ignore clicks while their request runs.
  auto start = [run = p.run, busy = p.busy, id, member_name](MemberAction action, std::string password) {
    // The value belongs to the render that built the handlers; the tab passes a new one when a
    // request starts or ends.
    if (busy) return;
    run(MemberActionRequest{action, id, member_name, std::move(password)});
  };
  auto close = [open = p.open_panel](ui::Event&) { open.set(std::nullopt); };
  auto title = [](std::string text) { return div({cls("ss-member-panel-title")}, std::move(text)); };

  if (const auto* reset = std::get_if<RowPanel::ResetPassword>(&p.panel.kind)) {
    const std::string typed = reset->password;
    return div(
        {cls("ss-member-panel")}, title(fmt::format("Set a new password for {}", name)),
        div({cls("ss-member-panel-row")},
            input({cls("text-input"), type("password"), placeholder("New password"), autofocus(true),
                   value(typed), on_input([open = p.open_panel, id](ui::Event& e) {
                     // Each input event replaces the whole panel value under the same member id,
                     // and the next render puts it back in the field through the value attribute.
                     // Closing the panel therefore also discards the typed text.
                     open.set(std::pair{id, RowPanel{RowPanel::ResetPassword{e.value()}}});
                   })}),
            button({cls("ghost-btn"), on_click(close)}, "Cancel"),
            button({cls("primary-btn"), disabled(typed.size() < 4), on_click([start, typed](ui::Event&) {
                      // The handler repeats the limit of the disabled attribute and so does not
                      // depend on it. The size counts bytes, not characters: "abc" is refused,
                      // while two letters of two bytes each already reach 4.
                      if (typed.size() >= 4) start(MemberAction::Reset, typed);
                    })},
                   "Reset password")));
  }
  if (std::holds_alternative<RowPanel::ConfirmBan>(p.panel.kind)) {
    return div(
        {cls("ss-member-panel danger")}, title(fmt::format("Ban {}?", name)),
        span({cls("ss-field-help")},
             "They'll be signed out and can't log back in until unbanned. Their messages stay."),
        div({cls("ss-member-panel-actions")}, button({cls("ghost-btn"), on_click(close)}, "Cancel"),
            button({cls("danger-btn"), on_click([start](ui::Event&) { start(MemberAction::Ban, {}); })},
                   fmt::format("Ban {}", name))));
  }
  if (std::holds_alternative<RowPanel::ConfirmDelete>(p.panel.kind)) {
    return div(
        {cls("ss-member-panel danger")}, title(fmt::format("Delete {}'s account?", name)),
        span(
            {cls("ss-field-help")},
            "This removes their account, roles, messages and soundboard clips for good. It can't be undone."),
        div({cls("ss-member-panel-actions")}, button({cls("ghost-btn"), on_click(close)}, "Cancel"),
            button({cls("danger-btn"), on_click([start](ui::Event&) { start(MemberAction::Delete, {}); })},
                   "Delete account")));
  }
  // The three other alternatives have returned above, so this access cannot throw. A new
  // alternative needs its own branch before this line.
  const auto& keys = std::get<RowPanel::Permissions>(p.panel.kind).keys;
  // No list means it is still loading, whereas an empty list is a finished answer: the member has
  // no extra permissions.
  ui::Element summary =
      !keys           ? span({cls("ss-field-help")}, "Loading…")
      : keys->empty() ? span({cls("ss-field-help")},
                             "Nothing beyond reading and voice chat — none of their roles grant permissions.")
                      : [&] {
                          std::vector<ui::Element> tags;
                          for (const auto& key : *keys)
                            tags.push_back(span({cls("ss-tag")}, permission_label(key)));
                          return div({cls("ss-perm-summary")}, std::move(tags));
                        }();
  return div({cls("ss-member-panel")}, title(fmt::format("What {} can do", name)), std::move(summary),
             div({cls("ss-member-panel-actions")}, button({cls("ghost-btn"), on_click(close)}, "Close")));
}

}  // namespace kestrune::components::settings
