/*
 * Renders the signed-in user's card from the auth record, the own member row, the voice flags and
 * the presence text. The own row passes through a memo, and its avatar address feeds a signal that
 * drives an asynchronous lookup of the picture's look, from which the backdrop style is made. The
 * status popover is a child that is opened through shared overlay state, while the settings dialog
 * hangs on a signal local to the card.
 */
#include "components/rail/user_card.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/isolated_name.hpp"
#include "components/markup/avatar_tint_lookup.hpp"
#include "components/settings/user_settings.hpp"
#include "engine_control/voice_call.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

namespace {

// Any status other than the three named, "online" included, reads as Online.
std::string presence_word(const std::string& status) {
  if (status == "invisible") return "Invisible";
  if (status == "away") return "Away";
  if (status == "busy") return "Busy";
  return "Online";
}

// One icon button of the card's action row. active adds the pressed look, and modal marks the
// button as one that opens a dialog.
ui::Element action(bool active, std::string label, std::string icon, std::function<void()> act,
                   bool modal = false) {
  return button({cls(active ? "icon-btn active" : "icon-btn"), title(std::move(label)),
                 modal ? opens_modal() : Prop{}, on_click([act = std::move(act)](ui::Event&) { act(); })},
                common::line_icon(icon, 18));
}

// The address is taken by value so that the coroutine's own frame holds it across the wait.
// Without an avatar it finishes at once with no look.
rt::Task<std::optional<kestrune::chat_content::avatar_tint::AvatarLook>> look_of(
    std::optional<std::string> url) {
  if (!url) co_return std::nullopt;
  co_return co_await components::markup::look_for(std::move(*url));
}

}  // namespace

std::optional<std::string> backdrop_style(
    bool has_avatar, const std::optional<kestrune::chat_content::avatar_tint::AvatarLook>& look,
    bool allowed) {
  // The look has to be tested before is_static is read through it. An animated picture gets no
  // backdrop even with the preference on.
  if (!has_avatar || !look || !look->is_static || !allowed) return std::nullopt;
  return fmt::format("--backdrop-opacity: {:.3f};", look->backdrop_opacity);
}

ui::Element UserCardAvatar(const UserCardAvatarProps& p) {
  // Muted is tested first, so a muted card neither shows the ring nor reads the set of speaking
  // users.
  const bool speaking = !p.muted && p.state->voice.speaking_users.read().contains(p.user_id);
  return span({cls("user-card-avatar-wrap status-glow " + p.status + (speaking ? " speaking" : ""))},
              p.avatar_url ? img({cls("user-card-avatar"), src(*p.avatar_url)})
                           : div({cls("user-card-avatar")}, p.initial));
}

// All hooks run on every render, signed in or not; a missing auth record just gives a dash for the
// name and an empty id.
ui::Element UserCard(const state::AppState& s) {
  auto show_settings = ui::use_signal(false);
  auto close_settings = ui::use_callback([show_settings] { show_settings.set(false); });
  const auto auth = s->server.current_auth();
  const std::string name = auth ? auth->username : "—";
  const std::string own_id = auth ? auth->user_id : "";
  // What the card shows of the own row, in a memo: the other members'
  // changes (a large server sends many) render no card.
  const auto own_row = ui::use_memo([s, own_id] {
                         // These are the values shown when there is no own row: online, without a
                         // picture. The pair holds copies, so no pointer into the member list
                         // leaves the memo.
                         std::pair<std::string, std::optional<std::string>> shown{"online", std::nullopt};
                         // An empty id means nobody is signed in, and the member lookup is
                         // skipped.
                         if (const auto* own = own_id.empty() ? nullptr : s->members.member(own_id)) {
                           shown.first = own->status;
                           shown.second = s->member_avatar_url(*own);
                         }
                         return shown;
                       }).get();
  // own_row is this render's own copy, so both references hold until the function returns.
  const std::string& status = own_row.first;
  const std::optional<std::string>& avatar = own_row.second;
  // The look is fetched again only when the avatar's address changes.
  auto avatar_cell = ui::use_signal(std::optional<std::string>{});
  ui::use_effect(
      [avatar_cell, avatar] {
        // peek keeps the effect from subscribing to the signal it writes, and the comparison
        // avoids setting an equal address, which could start the lookup again.
        if (avatar_cell.peek() != avatar) avatar_cell.set(avatar);
      },
      avatar);
  // Reading the signal inside the closure ties the lookup to it: a new address in avatar_cell
  // starts look_of again.
  auto look = ui::use_resource([avatar_cell] { return look_of(avatar_cell.get()); });
  const bool muted = s->voice.self_muted.get();
  const bool deafened = s->voice.self_deafened.get();
  std::string initial = common::upper_initial(name);
  if (initial.empty()) initial = "?";
  const auto text = s->presence.status_text.get();

  // The own status text is the saved preference; the colour follows the presence.
  ui::Element status_line =
      text ? span({cls("user-card-status " + status), common::isolated_name(), title(*text)}, *text)
           : span({cls("user-card-status " + status)}, presence_word(status));

  // There are two levels of optional here: the outer is empty until the lookup has a result, the
  // inner when there is no look to use. Both reach backdrop_style as an empty look, so the card
  // starts without a backdrop and gains it later.
  const auto& looked = look.read();
  const auto backdrop =
      backdrop_style(avatar.has_value(), looked ? *looked : std::nullopt, s->prefs.card_backdrop.get());
  // Deafened counts as muted for the card's class, and the avatar below is told the same.
  std::string card_class = muted || deafened ? "user-card muted" : "user-card";
  if (backdrop) card_class += " has-backdrop";

  // A backdrop style exists only if the avatar did, so *avatar holds a value in the branch that
  // draws the faded picture.
  return div(
      {cls(card_class), style(backdrop.value_or(""))},
      backdrop ? div({cls("user-card-backdrop")}, img({src(*avatar), attr("alt", "")})) : ui::none(),
      div({cls("user-card-identity"), on_click([s](ui::Event&) { s->overlays.toggle_status_popover(); })},
          ui::component(UserCardAvatar,
                        UserCardAvatarProps{s, own_id, avatar, initial, status, muted || deafened}),
          div({cls("user-card-info")}, span({cls("user-card-name"), common::isolated_name()}, name),
              std::move(status_line))),
      ui::component(StatusPopover, s),
      div({cls("user-card-actions")},
          action(muted, muted ? "Unmute" : "Mute", muted ? "mic-off" : "mic",
                 [s] { engine_control::toggle_mute(s); }),
          action(deafened, deafened ? "Undeafen" : "Deafen", deafened ? "speaker-off" : "headphones",
                 [s] { engine_control::toggle_deafen(s); }),
          action(
              false, "User Settings", "cog", [show_settings] { show_settings.set(true); }, true)),
      ui::when(show_settings.get(), [&] {
        return ui::component(settings::UserSettings, settings::UserSettingsProps{s, close_settings});
      }));
}

}  // namespace kestrune::components::rail
