/*
 * Renders the settings window: a sidebar of tabs beside the page of the open one. A single signal
 * holds the open tab's id; the sidebar buttons write it, and `UserSettings` derives the
 * highlighted button, the header texts and the page from it on each render. The id is looked up
 * separately in the page table, the tab rows and the icon table, each with its own fallback.
 * Closing is left to the owner's `on_close`.
 */
#include "components/settings/user_settings.hpp"

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "components/common/focus.hpp"
#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/settings/about_tab.hpp"
#include "components/settings/appearance_tab.hpp"
#include "components/settings/general_tab.hpp"
#include "components/settings/keybinds_tab.hpp"
#include "components/settings/notifications_tab.hpp"
#include "components/settings/profile_tab.hpp"
#include "components/settings/sound_tab.hpp"
#include "components/signin/identity_tab.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

using TabPage = ui::Element (*)(const state::AppState&);

// The page of each tab; any id past these renders the About tab.
constexpr std::array<std::pair<std::string_view, TabPage>, 7> kPages{{
    {"profile", ProfileTab},
    {"identity", signin::IdentityTab},
    {"general", GeneralTab},
    {"sound", SoundTab},
    {"keybinds", KeybindsTab},
    {"appearance", AppearanceTab},
    {"notifications", NotificationsTab},
}};

// An id missing from `kPages` raises no error but shows the About page, so a new tab needs its
// entry here as well as its row in `kSettingsTabs` and its icon in `NavIcon`.
TabPage page_of(std::string_view id) {
  for (const auto& [tab, page] : kPages)
    if (tab == id) return page;
  return AboutTab;
}

// The click handler runs after this call has returned, so it holds its own copy of the id and of
// the signal handle. An empty `meta` leaves the trailing span out.
ui::Element nav_button(const SettingsTabRow& row, const std::string& open_tab, ui::Signal<std::string> tab,
                       std::string meta = {}) {
  const std::string label(row.label);
  return button({cls(row.id == open_tab ? "us-nav-item active" : "us-nav-item"), title(label),
                 on_click([tab, id = std::string(row.id)](ui::Event&) { tab.set(id); })},
                ui::component(NavIcon, NavIconProps{std::string(row.id)}), span({cls("us-nav-label")}, label),
                meta.empty() ? ui::none() : span({cls("us-nav-meta")}, std::move(meta)));
}

// Works without a signed-in user too: the name is then empty, no avatar address is asked for, and
// the initial is drawn in the picture's place.
ui::Element identity_block(const state::AppState& s) {
  const auto auth = s->server.current_auth();
  const std::string name = auth ? auth->username : "";
  const auto avatar = auth ? s->user_avatar_url(auth->user_id) : std::nullopt;
  std::string initial = common::upper_initial(name);
  // Reached when nobody is signed in, since an empty name has no initial; the avatar circle would
  // otherwise be blank.
  if (initial.empty()) initial = "?";
  // The server's name is isolated within the string itself because `sub` also serves as the
  // tooltip, which is plain text and can't hold an element around the name.
  const std::string sub = s->server.active_server.get()
                              ? "on " + base::outside_name::isolated(s->server.server_name.get())
                              : std::string("Not connected");
  return div({cls("us-identity")},
             span({cls("avatar-inset")}, avatar ? img({cls("us-identity-avatar"), src(*avatar)})
                                                : div({cls("us-identity-avatar")}, initial)),
             div({cls("us-identity-text")}, span({cls("us-identity-name"), common::isolated_name()}, name),
                 span({cls("us-identity-sub"), title(sub)}, sub)));
}

}  // namespace

// Returns a reference to a row of the table, not a copy. An unknown id gets the last row, so
// callers need no check for a missing one.
const SettingsTabRow& settings_tab_row(std::string_view id) {
  for (const auto& row : kSettingsTabs)
    if (row.id == id) return row;
  return kSettingsTabs.back();
}

ui::Element NavIcon(const NavIconProps& p) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> icons{{
      {"profile", "user"},
      {"identity", "key-round"},
      {"general", "sliders"},
      {"sound", "headphones"},
      {"keybinds", "keyboard"},
      {"appearance", "palette"},
      {"notifications", "bell"},
  }};
  // Kept for an id that has no entry in the table above.
  std::string_view icon = "info";
  for (const auto& [id, name] : icons)
    if (id == p.id) icon = name;
  return common::line_icon(icon, 16);
}

ui::Element UserSettings(const UserSettingsProps& props) {
  const auto& s = props.state;
  // Docked video windows sit above the page: hidden while the window shows.
  common::use_video_suppression_if(s, true);
  auto tab = ui::use_signal(std::string("profile"));
  // This read ties the component to the signal, so a click on a sidebar button renders the window
  // again with the new tab.
  const std::string open_tab = tab.get();
  const auto& row = settings_tab_row(open_tab);

  std::vector<ui::Element> column;
  column.push_back(identity_block(s));
  column.push_back(div({cls("us-nav-heading")}, "Account"));
  // The loops go by position in `kSettingsTabs`: rows 0 and 1 stand under "Account", rows 2 to 6
  // under "App", and row 7 comes after the spacer with the client version beside it. Reordering
  // the table moves tabs between the headings, and a ninth row would get no button until these
  // bounds change.
  for (std::size_t i = 0; i < 2; ++i) column.push_back(nav_button(kSettingsTabs[i], open_tab, tab));
  column.push_back(div({cls("us-nav-heading")}, "App"));
  for (std::size_t i = 2; i < 7; ++i) column.push_back(nav_button(kSettingsTabs[i], open_tab, tab));
  column.push_back(div({cls("us-nav-spacer")}));
  column.push_back(nav_button(kSettingsTabs[7], open_tab, tab, fmt::format("v{}", kClientVersion)));

  // Keyed by the tab, so another tab's page never inherits this one's state;
  // the body is too, so each tab opens at its top, not at the last one's scroll.
  auto page = ui::component(page_of(open_tab), s).with_key(open_tab);

  // A click on the backdrop closes the window. The inner box stops its own clicks from bubbling up
  // here; without that, clicking a field or a tab would close the window too. The tabindex of -1
  // lets the backdrop take focus from code while keeping it out of the Tab order, so that Escape
  // is heard before the user has clicked anything.
  return div({cls("modal-backdrop"), tabindex("-1"),
              // A refused focus request leaves Escape working once focus is inside the window.
              on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
              on_click([close = props.on_close](ui::Event&) { close(); }),
              // Every key typed in the window's fields comes by here: reported only,
              // so that none of them waits for the program.
              passive(on_keydown([close = props.on_close](ui::Event& e) {
                if (e.key() == "Escape") close();
              }))},
             div({cls("modal settings-modal us-modal"), on_click([](ui::Event& e) { e.stop_propagation(); })},
                 nav({cls("us-sidebar")}, std::move(column)),
                 div({cls("us-main")},
                     header({cls("us-header")},
                            div({}, h2({cls("us-title")}, std::string(row.label)),
                                p({cls("us-subtitle")}, std::string(row.subtitle))),
                            button({cls("us-close"), title("Close (Esc)"),
                                    on_click([close = props.on_close](ui::Event&) { close(); })},
                                   span({cls("us-close-ring")}, common::line_icon("x", 16)), "ESC")),
                     div({cls("settings-body us-body")}, div({cls("us-content")}, std::move(page)))
                         .with_key(open_tab))));
}

}  // namespace kestrune::components::settings
