/*
 * Shows the profile card of the member whose id and screen position the overlay state holds. Each
 * render looks the member up afresh, derives the optional parts (avatar, join date, colour,
 * fingerprint, roles) and then lays them out, leaving out those that are empty. The helpers turn
 * server values into what is displayed: a presence into a class and label, a UTC time into a local
 * date.
 */
#include "components/rail/user_popover.hpp"

#include <algorithm>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "identity/key.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

namespace {

// The presence's class word and its label.
std::pair<std::string, std::string> presence_of(const models::OnlineUser& m) {
  // Being offline wins over the stored status, so a member who left while "busy" shows as Offline.
  if (!m.online) return {"offline", "Offline"};
  if (m.status == "away") return {m.status, "Away"};
  if (m.status == "busy") return {m.status, "Busy"};
  if (m.status == "invisible") return {m.status, "Invisible"};
  // An unlisted status keeps its own word as the class but is labelled Online.
  return {m.status, "Online"};
}

}  // namespace

// Reads the server's time as UTC and gives the date in the local zone, so the day can differ:
// "2024-03-09 23:30:00" becomes "Mar 10, 2024" two hours east of UTC. The month's name follows the
// C locale in force. Anything that doesn't parse gives no date, and the card then drops its
// "Member since" section.
std::optional<std::string> joined_date(std::string_view server_time) {
  // strptime needs a terminating zero, which a string_view doesn't promise, hence the copy.
  const std::string text(server_time);
  std::tm utc{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &utc);
  // A null end means the text didn't match; a rest after the seconds, such as a "Z" or a fraction,
  // is refused too.
  if (!end || *end != '\0') return std::nullopt;
  // timegm takes the fields as UTC, where mktime would take them as local time and shift the
  // result.
  const std::time_t t = timegm(&utc);
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  char out[32];
  const std::size_t n = std::strftime(out, sizeof out, "%b %d, %Y", &local);
  // strftime returns 0 when the text doesn't fit, and the buffer's content can't be used then.
  if (n == 0) return std::nullopt;
  return std::string(out, n);
}

// The presence mark: a dot, or a phone icon when the member is on mobile, both with the presence
// as a class.
ui::Element StatusMark(const StatusMarkProps& p) {
  if (!p.mobile) return span({cls("status-dot-inline " + p.status)});
  return span({cls("status-mobile-inline " + p.status), title("On mobile")}, common::line_icon("phone", 12));
}

ui::Element UserProfilePopover(const state::AppState& s) {
  auto close = ui::use_callback([s] { s->overlays.close_profile(); });
  const auto at = s->overlays.profile_popover.get();
  if (!at) return ui::none();
  const models::OnlineUser* found = s->members.member(at->user_id);
  // A member who is no longer in the list has no card, even while the overlay state still names
  // them.
  if (!found) return ui::none();
  const models::OnlineUser& m = *found;

  const auto avatar = s->user_avatar_url(m.id);
  const auto joined = joined_date(m.created_at);
  const auto colour = s->members.user_color(m.role_ids);
  const std::string accent = colour.value_or("var(--accent)");
  const auto [presence, label] = presence_of(m);
  // The mobile flag and the status text count only while the member is online; offline, the card
  // falls back to the plain presence line.
  const bool mobile = m.online && m.mobile;
  const std::optional<std::string> status_text = m.online ? m.status_text : std::nullopt;
  // The ID's name is shown only where it differs from the username, and only beside a fingerprint,
  // as it is rendered inside that block.
  const std::optional<std::string> id_label =
      m.id_name && *m.id_name != m.username ? m.id_name : std::nullopt;
  const std::optional<std::string> fingerprint =
      m.id_key ? std::optional(identity::short_fingerprint(*m.id_key)) : std::nullopt;

  std::vector<models::Role> roles;
  // Ids without a known role are skipped. The roles are copied so that they can be sorted here
  // without touching the shared list.
  for (const auto& id : m.role_ids)
    if (const auto* r = s->members.role(id)) roles.push_back(*r);
  // The highest position comes first, and equal ones keep the order of role_ids: positions 1, 5, 5
  // become 5, 5, 1.
  std::ranges::stable_sort(roles, [](const auto& a, const auto& b) { return a.position > b.position; });

  std::string initial = common::upper_initial(m.username);
  if (initial.empty()) initial = "?";
  // Opening to the left moves the card back by its own width and a 12px gap: with x at 900 and a
  // card 300px wide, its left edge lands at 588. The percentage in translateX refers to the card
  // itself, so its width needn't be known here.
  const std::string place =
      at->to_left
          ? fmt::format("left: {}px; top: {}px; transform: translateX(calc(-100% - 12px));", at->x, at->y)
          : fmt::format("left: {}px; top: {}px;", at->x, at->y);

  auto section = [](const std::string& heading, ui::Element body) {
    return div({cls("profile-card-section")}, div({cls("profile-card-section-title")}, heading),
               std::move(body));
  };
  std::vector<ui::Element> badges;
  // The two digits after the colour are its alpha in hex, so "#3366cc" gives a background of
  // "#3366cc22" (about 13%) and a border of "#3366cc55" (about 33%). This works only with colours
  // in six-digit hex form.
  for (const auto& r : roles)
    badges.push_back(
        span({cls("role-badge"), common::isolated_name(),
              style(fmt::format("background: {0}22; color: {0}; border-color: {0}55;", r.color))},
             r.name)
            .with_key(r.id));

  // A custom status text replaces the presence word; the mark beside it still shows the presence.
  // Without one, the label is shown, with a note added for mobile.
  ui::Element presence_part =
      status_text
          ? div({cls("profile-card-status")}, ui::component(StatusMark, StatusMarkProps{presence, mobile}),
                span({cls("profile-card-status-text"), common::isolated_name()}, *status_text))
          : div({cls("profile-card-presence")}, ui::component(StatusMark, StatusMarkProps{presence, mobile}),
                m.online ? label : std::string("Offline"),
                mobile ? span({cls("profile-card-mobile")}, "· on mobile") : ui::none());

  return fragment(
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{s, close, true}),
      div({cls("user-popover profile-card"), style(place)},
          div({cls("profile-card-banner"),
               style(fmt::format("background: linear-gradient(135deg, {0}, color-mix(in srgb, {0} 45%, "
                                 "var(--bg-tertiary)));",
                                 accent))}),
          div({cls("profile-card-avatar-wrap")},
              avatar ? img({cls("profile-card-avatar"), src(*avatar)})
                     : div({cls("profile-card-avatar")}, initial),
              div({cls("profile-card-dot " + presence), title(label)})),
          div({cls("profile-card-body")},
              div({cls("profile-card-identity")},
                  fingerprint ? div({cls("profile-card-id-name"),
                                     title("Their Kestrune ID. The code is the same on every server and "
                                           "can't be copied by anyone else.")},
                                    id_label ? span({cls("profile-card-id-label"), common::isolated_name()},
                                                    *id_label)
                                             : ui::none(),
                                    span({cls("id-fingerprint")}, *fingerprint))
                              : ui::none(),
                  div({cls("profile-card-name-row")},
                      span({cls("profile-card-name"), common::isolated_name(),
                            style(colour ? fmt::format("color: {};", *colour) : "")},
                           m.username),
                      m.role == "admin" ? span({cls("role-badge admin-role-badge")}, "admin") : ui::none()),
                  m.tagline ? div({cls("profile-card-tagline"), common::isolated_name()}, *m.tagline)
                            : ui::none()),
              std::move(presence_part),
              m.bio ? section("About me", div({cls("profile-card-bio")}, *m.bio)) : ui::none(),
              roles.empty() ? ui::none()
                            : section("Roles", div({cls("user-popover-roles")}, std::move(badges))),
              joined ? section("Member since", div({cls("profile-card-joined")}, *joined)) : ui::none())));
}

}  // namespace kestrune::components::rail
