/*
 * Builds the settings window around one of five tab components. On each render the member's role
 * and permission keys give the list of tabs, the user's pick is checked against that list, and the
 * result drives the highlighted button, the header and the body. The signals here hold only the
 * pick and whether no tab is left; an effect on the second calls onclose. The remaining functions
 * are small helpers the tabs can share, such as the log, the REST client and the outcome line.
 */
#include "components/settings/server_settings.hpp"

#include <array>

#include "components/chat/requests.hpp"
#include "components/common/focus.hpp"
#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/settings/server_emojis.hpp"
#include "components/settings/server_general.hpp"
#include "components/settings/server_members.hpp"
#include "components/settings/server_roles.hpp"
#include "components/settings/server_stickers.hpp"
#include "models/permission.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

struct ServerTabInfo {
  ServerSettingsTab tab;
  const char* label;
  const char* subtitle;
  const char* icon;
};

// Entries stand in the order of the ServerSettingsTab enumerators, because server_tab_info uses
// the enumerator as an index: Members is 2 and finds the third entry. A tab added to the enum
// needs its entry at the same position.
constexpr std::array kServerTabs = {
    ServerTabInfo{ServerSettingsTab::General, "General", "Name, icon, sign-ups, uploads and backups.",
                  "sliders"},
    ServerTabInfo{ServerSettingsTab::Roles, "Roles", "What each role can do, and its color.", "shield"},
    ServerTabInfo{ServerSettingsTab::Members, "Members",
                  "Everyone on this server: roles, bans and passwords.", "users"},
    ServerTabInfo{ServerSettingsTab::Emojis, "Emojis", "Custom emojis anyone here can use.", "smile"},
    ServerTabInfo{ServerSettingsTab::Stickers, "Stickers", "Sticker packs anyone here can send.", "sticker"},
};

const ServerTabInfo& server_tab_info(ServerSettingsTab tab) {
  return kServerTabs[static_cast<std::size_t>(tab)];
}

ui::Element server_tab_body(ServerSettingsTab tab, const state::AppState& state, bool is_admin) {
  switch (tab) {
    case ServerSettingsTab::General:
      return ui::component(GeneralTab, GeneralTabProps{state, is_admin});
    case ServerSettingsTab::Roles:
      return ui::component(RolesTab, state);
    case ServerSettingsTab::Members:
      return ui::component(MembersTab, MembersTabProps{state, is_admin});
    case ServerSettingsTab::Emojis:
      return ui::component(EmojisTab, state);
    case ServerSettingsTab::Stickers:
      return ui::component(StickersTab, state);
  }
  // Every enumerator returns above; this covers a value outside the enum and gives the function a
  // result on all paths.
  return ui::component(GeneralTab, GeneralTabProps{state, is_admin});
}

}  // namespace

const base::log::Logger& settings_log() {
  // A function-local static is built once, at the first call, so the log is ready whichever caller
  // asks first.
  static const base::log::Logger log("components::settings");
  return log;
}

// The order of the checks is the navigation order, and the first entry is what the window shows
// when the pick is not available. A member who is no administrator and holds only ManageRoles and
// ManageStickers gets Roles, Stickers.
std::vector<ServerSettingsTab> shown_tabs(bool is_admin, const std::vector<std::string>& permissions) {
  using models::holds;
  using models::Permission;
  std::vector<ServerSettingsTab> out;
  if (is_admin) out.push_back(ServerSettingsTab::General);
  if (holds(permissions, Permission::ManageRoles) || holds(permissions, Permission::ManageMembers))
    out.push_back(ServerSettingsTab::Roles);
  if (holds(permissions, Permission::ManageMembers)) out.push_back(ServerSettingsTab::Members);
  // The Emojis and Stickers tabs let an administrator manage them without the
  // keys, so the navigation offers them too.
  if (is_admin || holds(permissions, Permission::ManageEmojis)) out.push_back(ServerSettingsTab::Emojis);
  if (is_admin || holds(permissions, Permission::ManageStickers)) out.push_back(ServerSettingsTab::Stickers);
  return out;
}

bool is_server_admin(const state::AppState& state) {
  const auto auth = state->server.current_auth();
  // Without a saved sign-in the answer is false, so what an administrator alone may see stays
  // hidden.
  return auth && auth->role == "admin";
}

std::string initial(std::string_view text) {
  if (text.empty()) return "?";
  std::string upper = common::upper_initial(text);
  return upper.empty() ? "?" : upper;
}

ui::Element ServerSettings(const ServerSettingsProps& p) {
  common::use_video_suppression_if(p.state, true);
  auto selected_tab = ui::use_signal(ServerSettingsTab::General);
  const bool is_admin = is_server_admin(p.state);
  const auto& s = *p.state;
  const auto tabs = shown_tabs(is_admin, s.members.my_permissions.get());
  auto no_tabs = ui::use_signal(tabs.empty());
  // Mirrors the tab list into a signal that the effect below can follow. It is written only on a
  // change, as this runs on every render and a write each time could ask for yet another one.
  if (no_tabs.peek() != tabs.empty()) no_tabs.set(tabs.empty());
  // Losing every right while the window is open closes it.
  ui::use_effect([no_tabs, close = p.onclose] {
    if (no_tabs.get()) close();
  });
  const ServerSettingsTab picked = selected_tab.get();
  // The pick itself is left untouched when its tab goes away. With Members picked and
  // ManageMembers lost, an administrator sees General, and Members comes back if the right
  // returns. General as the last choice only fills the window until the effect closes it.
  const ServerSettingsTab shown = std::ranges::find(tabs, picked) != tabs.end() ? picked
                                  : !tabs.empty()                               ? tabs.front()
                                                                                : ServerSettingsTab::General;

  const std::string address = s.server.active_server.get().value_or("");
  const std::string name = s.server.server_name.get();
  const std::string display = !name.empty() ? name : address;
  const auto avatar = s.server.server_avatar_url();

  std::vector<ui::Element> nav_items;
  nav_items.push_back(
      div({cls("us-identity")},
          avatar ? img({cls("us-identity-avatar"), src(*avatar), alt("")})
                 : div({cls("us-identity-avatar")}, initial(display)),
          div({cls("us-identity-text")},
              span({cls("us-identity-name"), common::isolated_name(), title(display)}, display),
              span({cls("us-identity-sub"), title(address)}, address))));
  nav_items.push_back(div({cls("us-nav-heading")}, "Server"));
  for (const auto tab : tabs) {
    const auto& info = server_tab_info(tab);
    // The highlight follows the tab on screen, not the stored pick, so the two cannot disagree
    // after a right is lost.
    nav_items.push_back(button({cls(tab == shown ? "us-nav-item active" : "us-nav-item"), title(info.label),
                                on_click([selected_tab, tab](ui::Event&) { selected_tab.set(tab); })},
                               common::line_icon(info.icon, 16), span({cls("us-nav-label")}, info.label)));
  }

  const auto close = p.onclose;
  const auto& shown_info = server_tab_info(shown);
  // The backdrop takes the focus when mounted, which tabindex -1 makes possible, so that Escape
  // reaches its key handler. A click on it closes the window, and the dialog inside stops its own
  // clicks from bubbling up and doing the same.
  return div(
      {cls("modal-backdrop"), tabindex("-1"),
       on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
       on_click([close](ui::Event&) { close(); }), on_keydown([close](ui::Event& e) {
         if (e.key() == "Escape") close();
       }),
       decided_keys("Escape")},
      div({cls("modal settings-modal us-modal ss-modal"), role("dialog"),
           attr("aria-label", "Server Settings"), on_click([](ui::Event& e) { e.stop_propagation(); })},
          nav({cls("us-sidebar")}, std::move(nav_items)),
          div({cls("us-main")},
              header(
                  {cls("us-header")},
                  div({}, h2({cls("us-title")}, shown_info.label),
                      ui::html::p({cls("us-subtitle")}, shown_info.subtitle)),
                  button({cls("us-close"), title("Close (Esc)"), on_click([close](ui::Event&) { close(); })},
                         span({cls("us-close-ring")}, common::line_icon("x", 16)), "ESC")),
              div({cls("settings-body us-body ss-body")},
                  div({cls("us-content ss-content")},
                      server_tab_body(shown, p.state, is_admin).with_key(server_tab_info(shown).label))))));
}

ui::Element outcome_line(const std::optional<Outcome>& outcome) {
  if (!outcome) return ui::none();
  return div({cls(outcome->ok ? "settings-msg ok" : "settings-msg error")}, outcome->text);
}

std::optional<api::Api> api_for(const state::AppState& state) { return chat::open_api(state); }

}  // namespace kestrune::components::settings
