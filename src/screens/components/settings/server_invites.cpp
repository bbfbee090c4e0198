#include "components/settings/server_invites.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "components/common/draft.hpp"
#include "components/settings/server_general.hpp"
#include "components/settings/server_settings.hpp"
#include "components/settings/settings_reload.hpp"
#include "models/invite_link.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/painted.hpp"
#include "ui/tasks.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

struct RegistrationMode {
  const char* value;
  const char* label;
  const char* help;
};
constexpr RegistrationMode kRegistrationModes[] = {
    {"open", "Open", "Anyone who can reach this server can create an account."},
    {"invite", "Invite only", "New accounts need an invite code from below."},
    {"closed", "Closed", "Nobody can create new accounts. Existing members are unaffected."},
};

// `mode` is the server's registration mode as last loaded or confirmed;
// `mode_choice` the user's click while its change runs, so that neither a
// load answer nor a refusal shows anything but the server's own mode.
using ModeChoice = common::DraftField<std::optional<std::string>>;
// The list is shared, not copied, between the section and what it last
// showed; a change makes a new one.
using InviteList = std::shared_ptr<const std::vector<models::Invite>>;
struct InviteValues {
  ui::Signal<std::optional<std::string>> mode;
  ModeChoice mode_choice;
  ui::Signal<InviteList> invites;
  // The codes created here, newest first: they stay at the top of the list
  // when it is loaded again, where their creation put them.
  ui::Signal<std::vector<std::string>> created_here;
  ui::Signal<std::string> max_uses_choice;
  ui::Signal<std::string> expiry_choice;
  ui::Signal<std::string> link_address;
  ui::Signal<bool> public_address_set;
  ui::Signal<std::optional<std::string>> copied_code;
  ui::Signal<std::optional<std::string>> error_text;
  ui::Signal<bool> changing_mode;
  ui::Signal<bool> creating;
};

// What each server's registration section showed last (UI thread only): the
// section opened again shows it at once instead of filling in a round trip
// or two later; the server's answers then correct it.
struct KnownRegistration {
  std::optional<std::string> mode;
  InviteList invites;
  std::optional<std::string> public_address;
};
std::map<std::string, KnownRegistration>& known_registrations() {
  static std::map<std::string, KnownRegistration> known;
  return known;
}

// An invite row's pitch in the list (the stylesheet fixes its height).
constexpr double kInviteRowPitch = 36;
// The list's greatest height (the stylesheet's max-height).
constexpr double kInviteListHeight = 360;
// The invites of a long list shown before the rest are read: more than the
// rows a tall window shows with the list's margin.
constexpr std::size_t kInviteHead = 100;

void invite_error(const InviteValues& v, std::string text) {
  settings_log().warn("invites: {}", text);
  v.error_text.set(std::move(text));
}

std::optional<std::int64_t> choice_number(const std::string& text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

constexpr std::string_view kLoadFailure = "Couldn't load invites: ";

// The server's list in its order, the codes created here first.
std::vector<models::Invite> shown_order(std::vector<models::Invite> loaded,
                                        const std::vector<std::string>& created_here) {
  if (created_here.empty()) return loaded;
  std::vector<models::Invite> list;
  list.reserve(loaded.size());
  for (const auto& code : created_here) {
    for (const auto& invite : loaded) {
      if (invite.code == code) list.push_back(invite);
    }
  }
  for (auto& invite : loaded) {
    if (std::ranges::find(created_here, invite.code) == created_here.end()) list.push_back(std::move(invite));
  }
  return list;
}

rt::Task<void> load_registration(state::AppState state, InviteValues v, LoadTicket ticket) {
  auto client = api_for(state);
  if (!client) co_return;
  const api::Api api = std::move(*client);
  if (auto info = co_await api.get_server_info(); info && ticket.current()) {
    v.mode.set(info->registration_mode);
    if (info->public_address) {
      v.link_address.set(*info->public_address);
      v.public_address_set.set(true);
    }
  }
  // A section that shows no invites yet shows the head of a long list as
  // soon as it is read, and the whole once it is: the rows in view come
  // first and stay where they are. A list already shown stays until the
  // whole replaces it, as do the codes created here, which must stay first.
  const InviteList before = v.invites.peek();
  const bool head_first = before->empty() && v.created_here.peek().empty();
  InviteList head_shown;
  std::function<rt::Task<void>(std::vector<models::Invite>)> show_head;
  if (head_first) {
    show_head = [&](std::vector<models::Invite> head) -> rt::Task<void> {
      if (!ticket.current() || !v.invites.peek()->empty()) co_return;
      head_shown = std::make_shared<const std::vector<models::Invite>>(std::move(head));
      v.invites.set(head_shown);
      // The rest is read once the head is on screen: read meanwhile, it
      // takes a core from the page while the page paints it.
      co_await ui::painted();
    };
  }
  auto invites = co_await api.list_invites(std::move(show_head), kInviteHead);
  if (!ticket.current()) co_return;
  if (!invites) {
    // A head shown from an answer that then failed is no list the server
    // gave; what the user changed since stays.
    if (head_shown && v.invites.peek() == head_shown) v.invites.set(before);
    co_return invite_error(v, fmt::format("{}{}", kLoadFailure, invites.error().message()));
  }
  // Its own failure said earlier is over; any other stays.
  if (const auto& shown = v.error_text.peek(); shown && shown->starts_with(kLoadFailure))
    v.error_text.set(std::nullopt);
  v.invites.set(std::make_shared<const std::vector<models::Invite>>(
      shown_order(std::move(*invites), v.created_here.peek())));
}

// Each change ends with the section loading again, whatever its outcome: it
// then shows what the server kept, others' changes included.
rt::Task<void> change_mode_task(api::Api api, std::string mode, ModeChoice::Pending choice, InviteValues v,
                                SettingsReload reload) {
  v.changing_mode.set(true);
  auto done = co_await api.update_registration_mode(mode);
  v.changing_mode.set(false);
  if (done) {
    v.mode.set(mode);
    v.mode_choice.saved(choice);
  } else {
    v.mode_choice.refused(choice);
    invite_error(v, fmt::format("Couldn't change registration: {}", done.error().message()));
  }
  reload.again();
}

rt::Task<void> create_invite_task(api::Api api, std::optional<std::int64_t> max_uses,
                                  std::optional<std::int64_t> hours, InviteValues v,
                                  std::shared_ptr<CopyText> copy, SettingsReload reload) {
  v.creating.set(true);
  auto invite = co_await api.create_invite(max_uses, hours);
  v.creating.set(false);
  if (!invite) {
    invite_error(v, fmt::format("Couldn't create invite: {}", invite.error().message()));
  } else {
    (*copy)(join_link(v.link_address.peek(), invite->code));
    v.copied_code.set(invite->code);
    v.created_here.update([&](auto& codes) { codes.insert(codes.begin(), invite->code); });
    auto list = std::make_shared<std::vector<models::Invite>>();
    list->reserve(v.invites.peek()->size() + 1);
    list->push_back(*invite);
    list->insert(list->end(), v.invites.peek()->begin(), v.invites.peek()->end());
    v.invites.set(std::move(list));
  }
  reload.again();
}

rt::Task<void> revoke_task(api::Api api, std::string code, InviteValues v, SettingsReload reload) {
  auto done = co_await api.delete_invite(code);
  if (!done) {
    invite_error(v, fmt::format("Couldn't revoke: {}", done.error().message()));
  } else {
    auto list = std::make_shared<std::vector<models::Invite>>(*v.invites.peek());
    std::erase_if(*list, [&](const auto& i) { return i.code == code; });
    v.invites.set(std::move(list));
  }
  reload.again();
}

}  // namespace

std::string join_link(std::string_view address, std::string_view code) {
  std::string link = fmt::format("{}{}", models::invite_link::kWebPrefix, address);
  if (!code.empty()) link += fmt::format("/{}", code);
  return link;
}

bool invite_used_up(const models::Invite& invite) {
  return invite.max_uses && invite.uses >= *invite.max_uses;
}

std::string invite_meta(const models::Invite& invite) {
  const std::string uses = invite.max_uses ? fmt::format("{}/{} used", invite.uses, *invite.max_uses)
                                           : fmt::format("{} used", invite.uses);
  const std::string expiry =
      invite.expires_at ? fmt::format("expires {} UTC", *invite.expires_at) : "never expires";
  return fmt::format("{} · {}", uses, expiry);
}

ui::Element RegistrationSection(const state::AppState& state) {
  const std::string server = ui::untrack([&] { return state->server.active_server.get(); }).value_or("");
  const auto known = [&]() -> const KnownRegistration* {
    const auto& all = known_registrations();
    const auto it = all.find(server);
    return it == all.end() ? nullptr : &it->second;
  };
  const auto server_mode = ui::use_signal([&] { return known() ? known()->mode : std::nullopt; });
  const InviteValues v{
      server_mode,
      common::use_draft_field(server_mode.get()),
      ui::use_signal([&] {
        return known() && known()->invites ? known()->invites
                                           : std::make_shared<const std::vector<models::Invite>>();
      }),
      ui::use_signal(std::vector<std::string>{}),
      ui::use_signal(std::string("1")),
      ui::use_signal(std::string("168")),
      ui::use_signal([&] { return known() && known()->public_address ? *known()->public_address : server; }),
      ui::use_signal([&] { return known() && known()->public_address.has_value(); }),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(false),
      ui::use_signal(false),
  };
  const auto copy = settings_clipboard();
  const auto reload = use_settings_reload(
      state, [state, v](LoadTicket ticket) { return load_registration(state, v, ticket); });
  // Kept in step with what the section shows, answers and the user's changes alike.
  ui::use_effect([v, server] {
    auto& k = known_registrations()[server];
    k.mode = v.mode.get();
    k.invites = v.invites.get();
    k.public_address = v.public_address_set.get() ? std::optional(v.link_address.get()) : std::nullopt;
  });

  const auto mode = v.mode_choice.shown(v.mode.get());
  const std::string address = v.link_address.get();
  const auto copied = v.copied_code.get();
  const std::vector<models::Invite>& invites = *v.invites.read();
  // Only the rows in and near the view are built: invites pile up. Until
  // the page reports the view, its height is the list's tallest (the
  // window's would build rows nobody sees in the frame that shows them).
  const auto list = ui::use_virtual_list(
      {.count = invites.size(), .row_height = kInviteRowPitch, .initial_height = kInviteListHeight},
      [&](std::size_t i) -> const std::string& { return invites[i].code; });

  std::vector<ui::Element> mode_buttons;
  const char* help = kRegistrationModes[0].help;
  for (const auto& m : kRegistrationModes) {
    const bool active = mode == m.value;
    if (active) help = m.help;
    mode_buttons.push_back(button({cls(active ? "kind-btn active" : "kind-btn"), disabled(!mode),
                                   on_click([state, v, reload, value = std::string(m.value)](ui::Event&) {
                                     if (v.changing_mode.peek()) return;
                                     auto api = api_for(state);
                                     if (!api) return;
                                     v.mode_choice.set(value);
                                     ui::spawn(change_mode_task(std::move(*api), value,
                                                                v.mode_choice.pending(v.mode.peek()), v,
                                                                reload));
                                   })},
                                  m.label));
  }

  auto copy_button = [&](const std::string& code, std::string_view title_text) {
    return button({cls("ghost-btn"), title(std::string(title_text)), on_click([v, copy, code](ui::Event&) {
                     (*copy)(join_link(v.link_address.peek(), code));
                     v.copied_code.set(code);
                   })},
                  copied == code ? "Copied" : "Copy link");
  };
  auto row = [&](std::size_t i) {
    const auto& invite = invites[i];
    return div({cls(invite_used_up(invite) ? "invite-row used-up" : "invite-row")},
               code({cls("invite-code")}, invite.code), span({cls("invite-meta")}, invite_meta(invite)),
               copy_button(invite.code, "Copy a link to join with this code"),
               button({cls("ghost-btn danger"), on_click([state, v, reload, c = invite.code](ui::Event&) {
                         auto api = api_for(state);
                         if (!api) return;
                         ui::spawn(revoke_task(std::move(*api), c, v, reload));
                       })},
                      "Revoke"));
  };

  auto select_of = [](ui::Signal<std::string> value,
                      std::vector<std::pair<const char*, const char*>> options) {
    std::vector<ui::Element> items;
    const std::string current = value.get();
    for (const auto& [val, text] : options)
      items.push_back(option({attr("value", val), selected(current == val)}, text));
    return select({cls("text-input"), ui::html::value(current),
                   on_input([value](ui::Event& e) { value.set(e.value()); })},
                  std::move(items));
  };

  return div(
      {cls("ss-section")}, label({cls("ss-field-label")}, "Registration"),
      div({cls("kind-selector")}, std::move(mode_buttons)), div({cls("ss-field-help")}, help),
      label({cls("ss-field-label ss-field-gap")}, "Invites"),
      div({cls("invite-create")},
          select_of(v.max_uses_choice,
                    {{"1", "1 use"}, {"5", "5 uses"}, {"25", "25 uses"}, {"", "Unlimited uses"}}),
          select_of(v.expiry_choice, {{"1", "Expires in 1 hour"},
                                      {"24", "Expires in 1 day"},
                                      {"168", "Expires in 7 days"},
                                      {"", "Never expires"}}),
          button({cls("ghost-btn"), on_click([state, v, copy, reload](ui::Event&) {
                    if (v.creating.peek()) return;
                    auto api = api_for(state);
                    if (!api) return;
                    ui::spawn(create_invite_task(std::move(*api), choice_number(v.max_uses_choice.peek()),
                                                 choice_number(v.expiry_choice.peek()), v, copy, reload));
                  })},
                 "Create invite")),
      div({cls("ss-field-help")},
          v.public_address_set.get()
              ? fmt::format("Creating an invite copies a link to it. Links point to {}.", address)
              : fmt::format(
                    "Creating an invite copies a link to it. Links point to {}, the address you're connected "
                    "to; if people reach the server at another address, set server.public_address in "
                    "kestrune.toml.",
                    address)),
      ui::when(mode == "open" && !address.empty(),
               [&] {
                 return div({cls("invite-row")}, code({cls("invite-code")}, "No code needed"),
                            span({cls("invite-meta")}, "Anyone can join while registration is open"),
                            copy_button("", ""));
               }),
      ui::when(invites.empty(), [] { return div({cls("ss-field-help")}, "No invites yet."); }),
      list.view({cls("invite-list")}, row), ui::when(v.error_text.get().has_value(), [&] {
        return div({cls("settings-msg error")}, *v.error_text.peek());
      }));
}

}  // namespace kestrune::components::settings
