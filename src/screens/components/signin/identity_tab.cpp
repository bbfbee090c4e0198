/*
 * Draws the identity tab and runs what its buttons start. Shared state picks one of three views:
 * setup without an identity, the recovery code while it is unconfirmed, and the overview after
 * that. Clicks either call the account code directly or spawn one of the tasks below, which report
 * back through signals owned by the view. The views read shared state with `get` and so redraw
 * when it changes; handlers use `peek` to take the value at the moment of the click.
 */
#include "components/signin/identity_tab.hpp"

#include <fmt/format.h>

#include "account/create.hpp"
#include "account/identity_link.hpp"
#include "account/login.hpp"
#include "account/profile.hpp"
#include "account/sign_out.hpp"
#include "components/common/draft.hpp"
#include "components/common/isolated_name.hpp"
#include "components/signin/device_link_modals.hpp"
#include "components/signin/frame.hpp"
#include "desktop/clipboard.hpp"
#include "engine_control/server_sign_out.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::signin {

namespace {

using namespace ui::html;

ui::Element group(const std::string& heading, ui::Element content) {
  return div({cls("settings-group")}, h3({cls("settings-group-title")}, heading), std::move(content));
}

// The bool picks the style: {true, "Saved."} gives an ok line, {false, text} an error line. No
// message gives no element.
ui::Element message_line(const std::optional<std::pair<bool, std::string>>& message,
                         const char* tag = "span") {
  if (!message) return ui::none();
  return el(tag, {cls(message->first ? "settings-msg ok" : "settings-msg error")}, message->second);
}

// The parameters are taken by value because the task goes on after the click handler that started
// it has returned. `busy` must be cleared on both ways out, or the Restore button stays disabled
// and `restore` keeps returning early.
rt::Task<void> restore_in_tab(state::AppState state, std::string address, std::string code,
                              ui::Signal<std::optional<std::string>> error, ui::Signal<bool> busy) {
  auto restored = co_await account::restore(state, address, std::move(code));
  if (!restored) {
    error.set(restored.error());
    busy.set(false);
    co_return;
  }
  // The sign-in is stored before the push, so the push already finds this server logged in.
  state->server.store_sign_in(address, *restored, true);
  account::push_all(state);
  busy.set(false);
}

// The error carries its address so that only the matching row shows it. `linking` is cleared on
// success and failure alike, since it disables the link buttons of all rows while it is set.
rt::Task<void> link_server(state::AppState state, std::string address,
                           ui::Signal<std::optional<std::string>> linking,
                           ui::Signal<std::optional<std::pair<std::string, std::string>>> link_error) {
  auto linked = co_await account::link(state, address);
  if (!linked) link_error.set(std::pair{address, linked.error()});
  linking.set(std::nullopt);
}

rt::Task<void> save_code(std::string code, account::SaveDialog dialog,
                         ui::Signal<std::optional<std::pair<bool, std::string>>> status) {
  auto written = co_await account::save_recovery_code(std::move(code), std::move(dialog));
  // There are three outcomes: an error is shown, true reads "Saved.", and false, where nothing was
  // written and nothing failed, leaves the status line as it was.
  if (!written) {
    status.set(std::pair{false, written.error()});
  } else if (*written) {
    status.set(std::pair{true, std::string("Saved.")});
  }
}

}  // namespace

// Empty when there is no identity or its data yields no account key. Read with `get`, so a view
// that calls this while rendering follows changes of the identity.
std::string short_fingerprint_of(const state::AppState& state) {
  const auto& local = state->account.identity.get();
  if (!local) return {};
  const auto key = local->data.account();
  if (!key) return {};
  return identity::short_fingerprint(key->public_key_hex());
}

// Both callbacks are made before the first return so that the hooks run in the same order
// whichever view is chosen.
ui::Element IdentityTab(const state::AppState& state) {
  auto created = ui::use_callback([state](std::string) {
    // account::create keeps the code in the state until it is confirmed.
  });
  auto done = ui::use_callback([state] { account::confirm_recovery_code(state); });
  // This check has to come before the overview: an identity already exists while its code is
  // unconfirmed, and the overview would hide the only showing of the code. A pending code without
  // an identity goes on to the setup.
  if (const auto& pending = state->account.unconfirmed_recovery_code.get();
      pending && state->account.identity.get())
    return ui::component(RecoveryCodeView, RecoveryCodeViewProps{pending->text, done});
  if (!state->account.identity.get()) return ui::component(IdentitySetup, IdentitySetupProps{state, created});
  return ui::component(IdentityOverview, state);
}

// Creating and restoring are two faces of one component, switched by `restoring`. The signals
// belong to the component and not to a face, so typed text survives going back and forth.
ui::Element IdentitySetup(const IdentitySetupProps& props) {
  const state::AppState state = props.state;
  auto restoring = ui::use_signal(false);
  // Starts with the user name of the current login, if there is one. The read is untracked, so a
  // later change of login neither redraws this view nor replaces what the user typed.
  auto name = ui::use_signal([&] {
    auto auth = ui::untrack([&] { return state->server.current_auth(); });
    return auth ? auth->username : std::string();
  });
  auto server = ui::use_signal(std::string());
  auto code = ui::use_signal(std::string());
  auto error = ui::use_signal(std::optional<std::string>());
  auto busy = ui::use_signal(false);
  const ui::Callback<std::string> on_created = props.on_created;

  // Runs to its end within the click. On success nothing is switched here: the tab moves on
  // because the shared state has changed.
  auto create = [=] {
    auto made = account::create(state, name.peek());
    if (!made) {
      error.set(made.error());
      return;
    }
    on_created(*made);
  };
  auto restore = [=] {
    // Disabling the button isn't enough: Enter in the code field calls this directly, so a second
    // press during a running restore has to be stopped here.
    if (busy.peek()) return;
    // " host:8080 " becomes "host:8080", and an address of spaces alone counts as empty. Nothing
    // else about the address is checked here.
    const std::string address = trimmed(server.peek());
    if (address.empty()) {
      error.set("Enter the address of a server you used your ID on.");
      return;
    }
    // Set before the task is spawned, so the next Enter already meets the guard above.
    busy.set(true);
    error.set(std::nullopt);
    ui::spawn(restore_in_tab(state, address, code.peek(), error, busy));
  };
  const auto shown_error = error.get();
  // Built once for both faces; only one branch runs, so it is moved only once.
  ui::Element line = shown_error ? div({cls("settings-msg error")}, *shown_error) : ui::none();
  ui::Element content;
  if (!restoring.get()) {
    content = group(
        "One account for every server",
        fragment(
            div({cls("settings-hint")},
                "A Kestrune ID lets you join any server with one click. Your name, avatar, server list and "
                "DM "
                "keys come with you to your other devices, kept encrypted on your own servers. There's no "
                "email. Password accounts keep working, and you can link them to your ID."),
            div({cls("settings-field-row")},
                input({cls("text-input"), type("text"), attr("maxlength", "32"), placeholder("Name"),
                       value(name.get()), on_input([name](ui::Event& e) { name.set(e.value()); }),
                       on_enter(create)}),
                button({cls("primary-btn"), on_click([create](ui::Event&) { create(); })}, "Create")),
            button({cls("link-btn"), on_click([=](ui::Event&) {
                      // Both faces share `error`, so a switch clears it; otherwise a failed
                      // creation would show up under the restore form.
                      error.set(std::nullopt);
                      restoring.set(true);
                    })},
                   "I already have one. Restore it with my recovery code"),
            std::move(line)));
  } else {
    content = group(
        "Restore your Kestrune ID",
        fragment(div({cls("settings-hint")}, "Any server you used your ID on can bring it back."),
                 input({cls("text-input"), type("text"), placeholder("Server address (host:port)"),
                        value(server.get()), on_input([server](ui::Event& e) { server.set(e.value()); })}),
                 input({cls("text-input recovery-input"), type("text"), placeholder("Recovery code"),
                        value(code.get()), on_input([code](ui::Event& e) { code.set(e.value()); }),
                        on_enter(restore)}),
                 div({cls("settings-field-row")},
                     button({cls("primary-btn"), disabled(busy.get()),
                             on_click([restore](ui::Event&) { restore(); })},
                            busy.get() ? "Restoring…" : "Restore"),
                     button({cls("ghost-btn"), on_click([=](ui::Event&) {
                               error.set(std::nullopt);
                               restoring.set(false);
                             })},
                            "Back")),
                 std::move(line)));
  }
  return div({cls("settings-section")}, std::move(content));
}

// Two things run independently here: renaming, which finishes within the click, and linking a
// server, which is a task tracked by `linking` and `link_error`. Only one link can run at a time
// and only the last failure is kept.
ui::Element IdentityOverview(const state::AppState& state) {
  auto linking = ui::use_signal(std::optional<std::string>());
  auto link_error = ui::use_signal(std::optional<std::pair<std::string, std::string>>());
  const auto& local = state->account.identity.get();
  const std::string profile_name = local ? local->data.profile.username : std::string();
  // Holds only what the user typed: a name synced from another device shows
  // in the untouched field and is never saved back over.
  const auto name_input = common::use_draft_field(profile_name);
  auto name_message = ui::use_signal(std::optional<std::pair<bool, std::string>>());
  auto show_link_dialog = ui::use_signal(false);
  auto close_dialog = ui::use_callback([show_link_dialog] { show_link_dialog.set(false); });

  // Used by both Enter and the Save button. The saved name is read again here because a sync may
  // have changed it since the last render.
  auto save = [state, name_input, name_message] {
    const auto& now = state->account.identity.peek();
    const std::string saved = now ? now->data.profile.username : std::string();
    const std::string wanted = trimmed(name_input.shown_now(saved));
    // With "fox" saved, " fox " in the field trims to the same name, so nothing is renamed and no
    // message is set.
    if (wanted == saved) return;
    // The draft's state is noted before the rename, because `rename` may change the saved name it
    // is measured against. It is handed back only on success, so a refused name isn't marked as
    // saved.
    const auto field = name_input.pending(saved);
    auto renamed = account::rename(state, wanted);
    if (renamed) name_input.saved(field);
    name_message.set(renamed ? std::pair{true, std::string("Name saved.")}
                             : std::pair{false, renamed.error()});
  };

  const auto running = linking.get();
  const auto failure = link_error.get();
  std::vector<ui::Element> rows;
  for (const auto& entry : state->server.servers.get()) {
    // A copy, because the click handler below outlives this loop and the list entry it reads.
    const std::string address = entry.address;
    // The identity is tested first, so such an entry reads "Kestrune ID" even when it has no login
    // at the moment. Without an identity, a missing login gives "Not logged in" and a present one
    // "Password account".
    ui::Element badge = entry.identity ? span({cls("id-badge id")}, "Kestrune ID")
                        : !entry.auth  ? span({cls("id-badge muted")}, "Not logged in")
                                       : span({cls("id-badge")}, "Password account");
    ui::Element action = ui::none();
    // Only a password account that is logged in can be linked; the other rows get no button.
    if (entry.auth && !entry.identity) {
      action = button(
          {cls("ghost-btn small"),
           title(
               "Sign in to this account with your Kestrune ID from now on. Its password keeps working too."),
           disabled(running.has_value()), on_click([=](ui::Event&) {
             // While server A is being linked, `running` holds A: the buttons of all rows are
             // disabled, but only A's reads "Linking…". Setting it before the spawn closes the gap
             // in which a second link could start.
             linking.set(address);
             link_error.set(std::nullopt);
             ui::spawn(link_server(state, address, linking, link_error));
           })},
          running == address ? "Linking…" : "Link to ID");
    }
    // The address is the key, so a row stays the same component when servers are added or
    // reordered around it.
    rows.push_back(fragment(div({cls("id-server-row")}, span({cls("id-server-address")}, address),
                                std::move(badge), std::move(action)),
                            ui::when(failure && failure->first == address,
                                     [&] { return div({cls("settings-msg error")}, failure->second); }))
                       .with_key(address));
  }
  ui::Element servers =
      rows.empty() ? div({cls("settings-hint")}, "No servers yet.") : fragment(std::move(rows));

  return div(
      {cls("settings-section")},
      group(
          "Your ID",
          fragment(div({cls("id-summary")}, span({cls("id-name"), common::isolated_name()}, profile_name),
                       span({cls("id-fingerprint"), title("Your ID's public key, shortened")},
                            short_fingerprint_of(state))),
                   div({cls("settings-row")}, label({cls("settings-label")}, "Name"),
                       div({cls("settings-field-row")},
                           input({cls("text-input"), type("text"), attr("maxlength", "32"),
                                  value(name_input.shown(profile_name)),
                                  on_input([name_input](ui::Event& e) { name_input.set(e.value()); }),
                                  on_enter(save)}),
                           button({cls("primary-btn"), on_click([save](ui::Event&) { save(); })}, "Save")),
                       message_line(name_message.get())),
                   div({cls("settings-hint")},
                       "Every server shows this name on your profile card, even where you go by a different "
                       "username. New servers you join with it use it as your username, along with your "
                       "avatar and "
                       "profile text. Your server list and DM keys follow you to other devices."))),
      div({cls("settings-divider")}),
      group("Other devices",
            fragment(
                div({cls("settings-hint")},
                    "Sign in a phone or another computer without your recovery code. You'll confirm a code "
                    "shown "
                    "on it."),
                button({cls("primary-btn"),
                        on_click([show_link_dialog](ui::Event&) { show_link_dialog.set(true); })},
                       "Sign in on another device"),
                ui::when(show_link_dialog.get(),
                         [&] {
                           // The modal exists only while the flag is set, so each opening mounts a
                           // new one and starts a new session with its own code.
                           return ui::component(LinkDeviceModal, LinkDeviceModalProps{state, close_dialog});
                         }))),
      div({cls("settings-divider")}), group("Servers", std::move(servers)), div({cls("settings-divider")}),
      group(
          "Recovery code",
          fragment(
              div({cls("settings-hint")},
                  "Your recovery code was shown once, when you made your ID. With it you can get everything "
                  "back on a new device: add any of your servers, choose \"I have a recovery code\" and "
                  "enter "
                  "it. It isn't stored anywhere, so keep it somewhere safe."),
              div({cls("settings-hint")},
                  "Lost both this device and the code? An admin of each server can give you a claim code "
                  "that "
                  "moves your account there to a new ID."))),
      div({cls("settings-divider")}), ui::component(SignOutSection, state));
}

// Copying and saving are optional and can be repeated; neither leaves the view. Only `on_done`
// does, by confirming the code, after which the tab no longer shows it.
ui::Element RecoveryCodeView(const RecoveryCodeViewProps& props) {
  auto status = ui::use_signal(std::optional<std::pair<bool, std::string>>());
  // Looked up while rendering, since it reads a context, and then captured by the click handler,
  // which runs outside the render.
  const account::SaveDialog dialog = use_save_dialog();
  const std::string code = props.code;
  const ui::Callback<> on_done = props.on_done;
  return div(
      {cls("settings-section")},
      group(
          "Save your recovery code",
          fragment(
              div({cls("settings-hint")},
                  "It's the only way back into your Kestrune ID if you lose this device, and it isn't stored "
                  "anywhere. Write it down or keep it in a password manager. It won't be shown again."),
              div({cls("recovery-code")}, ui::html::code(code),
                  button({cls("ghost-btn small"),
                          on_click([code](ui::Event&) { desktop::clipboard::set_text(code); })},
                         icon_copy(), "Copy"),
                  button({cls("ghost-btn small"), on_click([code, dialog, status](ui::Event&) {
                            // The handler hands copies to the task and keeps its own, so a second
                            // save after a failed one still has the code and the dialog.
                            ui::spawn(save_code(code, dialog, status));
                          })},
                         icon_download(), "Save to file")),
              message_line(status.get()),
              div({cls("settings-hint")},
                  "To use it on a server where you already have an account, link that account in this tab. "
                  "New "
                  "servers you add will offer to join with your ID."),
              button({cls("primary-btn"), on_click([on_done](ui::Event&) { on_done(); })},
                     "I've saved it"))));
}

// Offers two separate ways out: leaving the open server alone, which happens at once, and signing
// out of everything, which asks first.
ui::Element SignOutSection(const state::AppState& state) {
  auto confirming = ui::use_signal(false);
  const bool has_id = state->account.identity.get().has_value();
  const auto& servers = state->server.servers.get();
  const bool any_login =
      std::ranges::any_of(servers, [](const models::ServerEntry& e) { return e.auth.has_value(); });
  // Placed after the hook so that the hook runs on every render. A device with an identity but no
  // login still gets the section, and so does one with only password logins.
  if (!has_id && !any_login) return ui::none();
  std::optional<std::string> current;
  // `current` stays empty when no server is open or the open one has no login; the single-server
  // button is then left out.
  if (const auto& open = state->server.active_server.get()) {
    for (const auto& e : servers)
      if (e.address == *open && e.auth) current = *open;
  }
  // A server named "Den" at host:8080 shows as "Den"; without a name the address is shown instead.
  const std::string label_text =
      !state->server.server_name.get().empty() ? state->server.server_name.get() : current.value_or("");

  auto sign_out = [state, confirming] {
    // Takes the section back to its first step, so it doesn't sit at the confirmation if it is
    // still on screen afterwards.
    confirming.set(false);
    // One routine with or without an identity: the DM keys and every login go
    // too; background logins and syncs find the identity gone and stop.
    account::sign_out(state);
  };

  ui::Element block;
  // The first button only sets `confirming`; nothing is removed until the second one is clicked.
  // Both texts depend on `has_id`, because losing the identity can be final while server logins
  // can be made again.
  if (!confirming.get()) {
    block = fragment(
        div({cls("settings-hint")},
            has_id ? "Sign out of everything here: your Kestrune ID, DM keys and every server. Other "
                     "devices stay signed in, and your servers keep your account."
                   : "Log out of every server on this device."),
        button({cls("danger-btn"), on_click([confirming](ui::Event&) { confirming.set(true); })},
               "Sign out of this device"));
  } else {
    block = fragment(
        div({cls("settings-hint")}, has_id ? "This removes your Kestrune ID and DM keys from this device and "
                                             "logs out of every server. To get "
                                             "them back you'll need another signed-in device or your "
                                             "recovery code. Without either, your ID is "
                                             "gone for good."
                                           : "This logs out of every server on this device."),
        div({cls("settings-field-row")},
            button({cls("danger-btn"), on_click([sign_out](ui::Event&) { sign_out(); })}, "Sign out"),
            button({cls("ghost-btn"), on_click([confirming](ui::Event&) { confirming.set(false); })},
                   "Cancel")));
  }
  return div({cls("settings-group")}, h3({cls("settings-group-title")}, "Log out"),
             ui::when(current.has_value(),
                      [&] {
                        // Needs `current` to hold a value, which the condition above ensures. The
                        // address is copied into the click handler because `current` is gone once
                        // this render ends.
                        return fragment(
                            div({cls("settings-hint")}, "Log out of ", bold_name(label_text),
                                " on this device. It stays in your server list; click it to sign in again."),
                            button({cls("ghost-btn"), on_click([state, address = *current](ui::Event&) {
                                      engine_control::log_out(state, address);
                                    })},
                                   "Log out of this server"));
                      }),
             std::move(block));
}

}  // namespace kestrune::components::signin
