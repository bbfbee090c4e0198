/*
 * Draws the direct-message screen from the app state's `dm` values: the sidebar list, the main
 * area and the key banners above the open conversation. Sidebar and main area don't call each
 * other; both match the listed conversations against the key in `s->dm.active`. Retrying and
 * merging run in coroutines, which a banner starts after setting its own `busy` signal and which
 * clear that signal again. DmMain decides when a banner appears, so the banners don't test for an
 * empty server list themselves.
 */
#include "components/dm/dm_hub.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "account/dm_key_store.hpp"
#include "base/outside_name.hpp"
#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/dm/key_setup.hpp"
#include "components/dm/pane.hpp"
#include "dm/conversations.hpp"
#include "dm/passphrase.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::dm {

using namespace ui::html;

namespace {

// The conversation whose menu is open, by key, and where the right click was.
struct SidebarMenu {
  // A key, not a copy of the conversation: the sidebar looks the conversation up again both to
  // show the menu and to close the conversation.
  state::ConversationKey key;
  double x = 0;
  double y = 0;
  bool operator==(const SidebarMenu&) const = default;
};

// A row's pitch: a 32 px avatar, 6 px of padding above and below, the list's 2 px gap.
constexpr double kConversationHeight = 6 + 32 + 6 + 2;

// The handlers capture the key by value, because `c` refers to an element of the sidebar's list,
// which is gone by the time a click arrives. While the peer types, "typing…" replaces the server
// names in the row, but the title keeps them.
ui::Element conversation_row(const state::AppState& s, const state::Conversation& c, bool active,
                             const ui::Signal<std::optional<SidebarMenu>>& menu) {
  const bool typing = s->dm.is_typing(c);
  std::vector<std::string> labels;
  for (const auto& route : c.routes) labels.push_back(s->dm.server_label(route.address));
  const std::string servers = fmt::format("{}", fmt::join(labels, ", "));
  std::string initial = common::upper_initial(c.name);
  if (initial.empty()) initial = "?";
  return button(
      {key(c.key), cls(active ? "dm-conv active" : "dm-conv"), common::cleaned_text(),
       title("Shared servers: " + servers),
       on_click([s, key = c.key](ui::Event&) { s->show_conversation(key); }),
       on_contextmenu([menu, key = c.key](ui::Event& e) {
         // Keeps the built-in context menu from opening as well. The click position becomes the
         // `left` and `top` of the menu.
         e.prevent_default();
         menu.set(SidebarMenu{key, e.client_x(), e.client_y()});
       })},
      div({cls(fmt::format("dm-conv-avatar-wrap status-glow {}{}", c.status, typing ? " typing" : ""))},
          div({cls("dm-conv-avatar")}, c.avatar ? img({src(*c.avatar), alt("")}) : ui::text(initial))),
      div({cls("dm-conv-text")}, span({cls("dm-conv-name"), common::isolated_name()}, c.name),
          span({cls("dm-conv-sub"), common::cleaned_text()}, typing ? std::string("typing…") : servers)),
      ui::when(c.has_unread, [] { return span({cls("unread-dot")}); }));
}

// Takes the servers one after the other and drops each result: the banner reads its errors from
// `unpublished_servers`, not from here. The parameters are values, since the coroutine can run on
// after the click handler has returned.
rt::Task<void> retry_all(state::AppState s, std::vector<std::string> addresses, ui::Signal<bool> busy) {
  for (auto& address : addresses) (void)co_await account::reconcile_server(s, std::move(address));
  busy.set(false);
}

// `passphrase` is the text as it was at the start; `field` is the signal behind the input and is
// here only to be emptied. After a failure the text stays, so the user can correct it.
rt::Task<void> merge(state::AppState s, std::string passphrase, ui::Signal<std::string> field,
                     ui::Signal<bool> busy, ui::Signal<std::optional<std::string>> error) {
  auto unlocked = co_await kestrune::dm::unlock(s, std::move(passphrase));
  // Cleared before the outcome is examined, so all three branches end the busy state. An unlock
  // without an error isn't enough: if two servers were in conflict and one is still listed, the
  // middle branch reports it.
  busy.set(false);
  if (!unlocked)
    error.set(unlocked.error().message());
  else if (!s->dm.conflicts.peek().empty())
    error.set("That passphrase didn't open the other key.");
  else
    field.set("");
}

}  // namespace

// The row lambdas index into `conversations`, so that snapshot has to outlive the building of the
// view. A row's real pitch must match kConversationHeight, 46 px in sum: the list expects row 10
// at 460 px, and a style change that isn't repeated there would put rows out of place.
ui::Element DmSidebar(const state::AppState& s) {
  auto menu = ui::use_signal(std::optional<SidebarMenu>());
  const auto conversations = kestrune::dm::conversations(s);
  const bool has_keys = s->dm.keyring.get().has_value();
  const auto active = s->dm.active.get();
  // Only the rows in and near the view are built, so only their avatars load.
  const auto list =
      ui::use_virtual_list({.count = conversations.size(), .row_height = kConversationHeight},
                           [&](std::size_t i) -> const std::string& { return conversations[i].key; });
  // Without keys there is no hint, since the main area then shows the sign-in hint or the key
  // set-up.
  std::vector<ui::Element> hint;
  if (has_keys && conversations.empty())
    hint.push_back(div({cls("empty-hint dm-empty-hint")},
                       "Right-click someone in a server's member list and choose Send DM."));
  // The menu for the conversation it names, while that one is still listed.
  const auto open = menu.get();
  // `open` is tested first because `open->key` needs a value. The menu below dereferences `open`
  // with no check of its own and relies on `listed` for it.
  const bool listed =
      open && std::ranges::find(conversations, open->key, &state::Conversation::key) != conversations.end();
  return fragment(
      div({cls("left-panel dm-sidebar")},
          div({cls("channel-panel")}, div({cls("channel-panel-header")}, "Direct Messages"),
              list.view(
                  {cls("channel-list dm-conv-list")},
                  [&](std::size_t i) {
                    const auto& c = conversations[i];
                    return conversation_row(s, c, active == c.key, menu);
                  },
                  {}, std::move(hint)))),
      ui::when(listed, [&] {
        return fragment(
            ui::component(
                common::OverlayBackdrop,
                common::OverlayBackdropProps{s, ui::Callback<>([menu] { menu.set(std::nullopt); }), true}),
            div({cls("context-menu"), style(fmt::format("left: {}px; top: {}px;", open->x, open->y))},
                button({cls("context-item"), on_click([s, menu, key = open->key](ui::Event&) {
                          // The conversation as it is now: newer activity since the
                          // right click must be hidden too, and every route closed.
                          if (const auto c = kestrune::dm::conversation(s, key)) s->dm.close_conversation(*c);
                          menu.set(std::nullopt);
                        })},
                       common::line_icon("x", 14), "Close Conversation")));
      }));
}

// The addresses are gathered in the same loop as the lines, so a retry covers just the servers the
// banner names.
ui::Element DmPublishBanner(const state::AppState& s) {
  auto busy = ui::use_signal(false);
  const auto servers = account::unpublished_servers(s);
  std::vector<ui::Element> lines;
  std::vector<std::string> addresses;
  for (const auto& [address, error] : servers) {
    addresses.push_back(address);
    std::string line = fmt::format("Your DM key isn't published on {}, so nobody there can message you yet.",
                                   base::outside_name::isolated(s->dm.server_label(address)));
    if (error) line += " Error: " + *error;
    lines.push_back(span(std::move(line)));
  }
  const bool running = busy.get();
  return div({cls("dm-banner warning")}, common::line_icon("triangle-alert", 16),
             div({cls("dm-banner-body")}, std::move(lines),
                 div({cls("dm-banner-actions")}, button({cls("primary-btn"), disabled(running),
                                                         on_click([s, busy, addresses](ui::Event&) {
                                                           // The button is disabled only by the next render;
                                                           // this test stops a second click that arrives before
                                                           // it.
                                                           if (busy.peek()) return;
                                                           busy.set(true);
                                                           ui::spawn(retry_all(s, addresses, busy));
                                                         })},
                                                        running ? "Retrying…" : "Retry"))));
}

// One loop fills the labels for the sentence and the addresses for "Replace it". A merge takes no
// addresses: it hands the passphrase to `unlock` and then looks at which conflicts remain.
ui::Element DmConflictBanner(const state::AppState& s) {
  auto passphrase = ui::use_signal(std::string());
  auto error = ui::use_signal(std::optional<std::string>());
  auto busy = ui::use_signal(false);
  std::vector<std::string> addresses;
  std::vector<std::string> labels;
  for (const auto& address : s->dm.conflicts.get()) {
    addresses.push_back(address);
    labels.push_back(base::outside_name::isolated(s->dm.server_label(address)));
  }
  // Shared by the button and the Enter key. Enter isn't held back by the button's `disabled`, so
  // the `busy` test here is what stops a second merge.
  const auto start_merge = [s, passphrase, error, busy] {
    if (busy.peek()) return;
    busy.set(true);
    ui::spawn(merge(s, passphrase.peek(), passphrase, busy, error));
  };
  const auto err = error.get();
  return div({cls("dm-banner warning")}, common::line_icon("triangle-alert", 16),
             div({cls("dm-banner-body")},
                 span(fmt::format("{} has a different DM key for you (set up from another device?). ",
                                  fmt::join(labels, ", ")) +
                      "Until it's resolved, DMs can't go through there."),
                 div({cls("dm-banner-actions")},
                     input({cls("text-input"), type("password"), placeholder("Passphrase used there"),
                            value(passphrase.get()),
                            on_input([passphrase](ui::Event& e) { passphrase.set(e.value()); }),
                            on_keydown([start_merge](ui::Event& e) {
                              if (e.key() == "Enter") start_merge();
                            })}),
                     button({cls("primary-btn"), disabled(busy.get()),
                             on_click([start_merge](ui::Event&) { start_merge(); })},
                            "Merge"),
                     button({cls("ghost-btn small danger"),
                             title("Messages sealed to the other key become unreadable"),
                             on_click([s, addresses](ui::Event&) {
                               // Each server gets a task of its own, whereas `retry_all` goes
                               // through its servers in a single one.
                               for (const auto& address : addresses)
                                 ui::spawn(account::replace_server_key(s, address));
                             })},
                            "Replace it")),
                 ui::when(err.has_value(), [&] { return span({cls("error-text")}, *err); })));
}

// The checks go from the outermost need inwards: a signed-in server, keys on this device, then a
// conversation. Each early return hides what follows, so banners and pane appear only when the
// first two hold. The video suppression stands before the returns and so covers every one of these
// views.
ui::Element DmMain(const state::AppState& s) {
  common::use_video_suppression_if(s, true);
  const auto conversations = kestrune::dm::conversations(s);
  const bool has_keys = s->dm.keyring.get().has_value();
  const auto active = s->dm.active.get();
  const auto& servers = s->server.servers.get();
  const bool signed_in =
      std::ranges::any_of(servers, [](const models::ServerEntry& e) { return e.auth.has_value(); });

  if (!signed_in)
    return div({cls("dm-main")},
               div({cls("welcome")}, div({cls("welcome-inner")}, h2("Direct Messages"),
                                         p("Log into a server to start messaging people."))));
  if (!has_keys) return div({cls("dm-main")}, ui::component(DmKeySetup, s));

  const bool conflicts = !s->dm.conflicts.get().empty();
  const bool unpublished = !account::unpublished_servers(s).empty();
  // Stays empty when `active` names a conversation that isn't listed, and the welcome panel is
  // shown then.
  std::optional<state::Conversation> selected;
  if (active)
    if (auto found = std::ranges::find(conversations, *active, &state::Conversation::key);
        found != conversations.end())
      selected = *found;

  ui::Element body;
  // The key ties the pane to one conversation: choosing another replaces the pane instead of
  // reusing it with the old one's local state.
  if (selected)
    body =
        div({cls("dm-pane-slot")}, ui::component(DmPane, DmPaneProps{s, *selected}).with_key(selected->key));
  else
    body = div({cls("welcome")},
               div({cls("welcome-inner")}, common::line_icon("lock", 40), h2("Direct Messages"),
                   p("End-to-end encrypted — servers only ever see ciphertext.")));
  return div({cls("dm-main")}, ui::when(conflicts, [&] { return ui::component(DmConflictBanner, s); }),
             ui::when(unpublished, [&] { return ui::component(DmPublishBanner, s); }), std::move(body));
}

}  // namespace kestrune::components::dm
