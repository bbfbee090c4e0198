#include "components/settings/profile_tab.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/switch.hpp"
#include "components/settings/profile_actions.hpp"
#include "components/settings/settings_widgets.hpp"
#include "components/signin/identity_tab.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

std::size_t chars_in(const std::string& text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

ui::Element titled_group(std::string title, auto&&... children) {
  return div({cls("settings-group")}, h3({cls("settings-group-title")}, std::move(title)),
             std::forward<decltype(children)>(children)...);
}

ui::Element divider() { return div({cls("settings-divider")}); }

// A field that stores its whole value on every input.
Prop stores(ui::Signal<std::string> into) {
  return on_input([into](ui::Event& e) { into.set(e.value()); });
}
Prop stores(common::DraftField<std::string> into) {
  return on_input([into](ui::Event& e) { into.set(e.value()); });
}

ui::Element avatar_preview(const std::optional<std::string>& url, const std::string& saved_name) {
  if (url) return img({cls("avatar-preview round"), src(*url)});
  std::string initial = common::upper_initial(saved_name);
  if (initial.empty()) initial = "?";
  return div({cls("avatar-placeholder round")}, initial);
}

struct Facts {
  std::string saved_name, own_id;
  bool uses_id = false;
  std::optional<std::string> id_name;
};

Facts facts_of(const state::AppState& s) {
  Facts f;
  if (const auto auth = s->server.current_auth()) {
    f.saved_name = auth->username;
    f.own_id = auth->user_id;
  }
  const auto& address = s->server.active_server.get();
  const auto& identity = s->account.identity.read();
  if (address && identity) {
    const auto& servers = s->server.servers.read();
    f.uses_id = std::ranges::any_of(
        servers, [&](const models::ServerEntry& e) { return e.address == *address && e.identity; });
  }
  if (f.uses_id) f.id_name = identity->data.profile.username;
  return f;
}

}  // namespace

ui::Element ProfileTab(const state::AppState& s) {
  const Facts f = facts_of(s);
  // The own row's texts, told only when they change (not on every member-list change).
  const auto saved_text = ui::use_memo([s, own_id = f.own_id] {
    const auto& users = s->members.online_users.read();
    auto it = std::ranges::find(users, own_id, &models::OnlineUser::id);
    if (own_id.empty() || it == users.end()) return ProfileText{};
    return ProfileText{it->tagline.value_or(""), it->bio.value_or("")};
  });
  const ProfileText saved = saved_text.get();
  const ProfileValues v{
      common::use_draft_field(f.saved_name),
      ui::use_signal(std::string{}),
      ui::use_signal(std::string{}),
      ui::use_signal(std::string{}),
      ui::use_signal(std::string{}),
      ui::use_signal(false),
      ui::use_signal(std::string{}),
      ui::use_signal(std::string{}),
      ui::use_signal(false),
      common::use_draft_field(saved.tagline),
      common::use_draft_field(saved.bio),
      ui::use_signal(std::optional<std::pair<bool, std::string>>{}),
      ui::use_hook([] { return std::make_shared<ProfileValues::Running>(); }),
  };
  const auto dialogs = use_settings_dialogs();
  auto set_backdrop =
      ui::use_callback([flag = s->prefs.card_backdrop](bool on) { state::set_pref(flag, on); });
  const auto avatar_url = f.own_id.empty() ? std::nullopt : s->user_avatar_url(f.own_id);

  const std::string tagline = v.tagline_input.shown(saved.tagline);
  const std::string bio = v.bio_input.shown(saved.bio);
  const auto& profile_message = v.profile_message.read();
  const std::string account_message = v.account_message.get();
  const std::string avatar_message = v.avatar_message.get();

  auto avatar_group = titled_group(
      "Avatar",
      div({cls("server-avatar-section")},
          span({cls("avatar-inset framed")}, avatar_preview(avatar_url, f.saved_name)),
          div({cls("avatar-upload-row")},
              input({cls("text-input"), type("text"), placeholder("/path/to/avatar.png"),
                     value(v.avatar_path.get()), stores(v.avatar_path)}),
              button({cls("ghost-btn"), title("Browse for a file"),
                      on_click([v, dialogs](ui::Event&) { browse_avatar(v, dialogs); })},
                     common::line_icon("folder-open", 14)),
              button({cls("ghost-btn"), on_click([s, v, id = f.own_id, uses = f.uses_id](ui::Event&) {
                        upload_avatar(s, v, id, uses);
                      })},
                     "Upload"))),
      // A failed upload reads as one: the error style, not the success one.
      avatar_message.empty()
          ? ui::none()
          : div({cls(v.avatar_ok.get() ? "settings-msg ok" : "settings-msg error")}, avatar_message),
      label({cls("perm-row")},
            ui::component(common::Switch,
                          common::SwitchProps{s->prefs.card_backdrop.get(), false, set_backdrop}),
            span("User card backdrop")),
      div({cls("settings-hint")},
          "Shows your avatar faded in behind your card at the bottom left. Animated avatars never do."));

  auto profile_group = titled_group(
      "Profile",
      div({cls("settings-row")}, label({cls("settings-label")}, "Username"),
          div({cls("settings-field-row")},
              input({cls("text-input"), type("text"), value(v.name_input.shown(f.saved_name)),
                     stores(v.name_input)}),
              button({cls("primary-btn"),
                      on_click([s, v, saved = f.saved_name](ui::Event&) { save_user_name(s, v, saved); })},
                     "Save"))),
      f.id_name ? div({cls("settings-hint settings-row-hint")},
                      fmt::format("Only changes your name on this server. Your profile card still shows your "
                                  "Kestrune ID, {}.",
                                  *f.id_name))
                : ui::none());

  auto about_group = titled_group(
      "About You",
      div({cls("settings-hint")},
          f.uses_id
              ? "Shown on your profile card when someone clicks you. Saved to your Kestrune ID, so every "
                "server you use it on gets it too."
              : "Shown on your profile card when someone clicks you. Per server, like your username."),
      div({cls("profile-field")},
          div({cls("profile-field-head")}, label({cls("settings-label")}, "Tagline"),
              span({cls("profile-field-count")}, fmt::format("{}/48", chars_in(tagline)))),
          input({cls("text-input"), type("text"), attr("maxlength", "48"),
                 placeholder("Pronouns, profession, anything short"), value(tagline),
                 stores(v.tagline_input)})),
      div({cls("profile-field")},
          div({cls("profile-field-head")}, label({cls("settings-label")}, "About me"),
              span({cls("profile-field-count")}, fmt::format("{}/300", chars_in(bio)))),
          textarea({cls("text-input profile-bio-input"), attr("rows", "4"), attr("maxlength", "300"),
                    placeholder("A few words about yourself"), value(bio), stores(v.bio_input)})),
      div({cls("profile-save-row")},
          profile_message ? span({cls(profile_message->first ? "settings-msg ok" : "settings-msg error")},
                                 profile_message->second)
                          : ui::none(),
          button({cls("primary-btn"), on_click([s, v, uses = f.uses_id, saved](ui::Event&) {
                    save_profile_text(s, v, uses, saved);
                  })},
                 "Save")));

  auto password_group =
      f.uses_id
          ? ui::none()
          : ui::component(
                Collapsible,
                CollapsibleProps{
                    "Change Password", false,
                    fragment(
                        input({cls("text-input"), type("password"), placeholder("Current password"),
                               value(v.current_password_input.get()), stores(v.current_password_input)}),
                        input({cls("text-input"), type("password"), placeholder("New password"),
                               value(v.new_password_input.get()), stores(v.new_password_input)}),
                        input({cls("text-input"), type("password"), placeholder("Confirm new password"),
                               value(v.confirm_password_input.get()), stores(v.confirm_password_input)}),
                        button({cls("primary-btn"), on_click([s, v](ui::Event&) { change_password(s, v); })},
                               "Change Password"))});

  return div({cls("settings-section")}, std::move(avatar_group), divider(), std::move(profile_group),
             divider(), std::move(about_group), divider(), std::move(password_group),
             account_message.empty()
                 ? ui::none()
                 : div({cls(v.account_ok.get() ? "settings-msg ok" : "settings-msg error")}, account_message),
             divider(), ui::component(signin::SignOutSection, s));
}

}  // namespace kestrune::components::settings
