/*
 * Draws the window that signs this device in to one server and runs the tasks behind its buttons.
 * AuthModal makes the signals, gathers them in a Window and lets the view signal pick the function
 * that draws the body. Handlers check a guard, clear the error and spawn a coroutine with its own
 * copy of the Window. That coroutine ends in on_signed_in, or writes the error together with a
 * view or stage, which redraws the window. Creating an identity runs at once instead and leads to
 * the recovery code, whose Continue button then joins.
 */
#include "components/signin/auth_modal.hpp"

#include <fmt/format.h>

#include "account/create.hpp"
#include "account/link.hpp"
#include "account/login.hpp"
#include "api/client.hpp"
#include "api/media_proxy.hpp"
#include "base/unicode_text.hpp"
#include "components/common/isolated_name.hpp"
#include "components/signin/frame.hpp"
#include "desktop/clipboard.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::signin {

namespace {

using namespace ui::html;
namespace view = auth_modal;

// The window's signals, shared by its actions.
struct Window {
  state::AppState state;
  std::string address;
  SignedIn on_signed_in;
  // Picks the body. Start has two faces: the join form when this device holds an identity, the
  // welcome page when it doesn't.
  ui::Signal<view::View> view;
  ui::Signal<std::string> error;
  // True while a join or restore runs. Asking another device doesn't use it; there ask_stage is
  // the guard.
  ui::Signal<bool> busy;
  ui::Signal<std::string> invite_code;
  // Empty until probe has an answer; the header then falls back to the address.
  ui::Signal<std::optional<std::string>> server_name;
  ui::Signal<bool> has_avatar;
  // Empty means the name field is hidden and the profile name is used. join_task sets it after a
  // name conflict, which makes the field appear.
  ui::Signal<std::optional<std::string>> join_name;
  ui::Signal<std::string> new_name;
  // Shared by the restore and claim forms, which are never on screen together.
  ui::Signal<std::string> code_input;
  ui::Signal<bool> saved;
  ui::Signal<std::string> username;
  // Progress of asking another device. Empty means nothing is running and ask_view shows its form.
  account::StageValue ask_stage;
  ui::Signal<std::string> registration_mode;
};

// Reads the identity with get(), so a view that calls this is drawn again when the identity
// changes. Gives an empty string when there is none.
std::string profile_name(const state::AppState& state) {
  const auto& local = state->account.identity.get();
  return local ? local->data.profile.username : std::string();
}

// Fills in what the header and the join form show about the server. If the server info can't be
// had, the signals keep their starting values: no name, no avatar and mode "open", so the window
// stays usable and a real failure shows up on joining.
rt::Task<void> probe(std::string address, ui::Signal<std::optional<std::string>> server_name,
                     ui::Signal<std::string> registration_mode, ui::Signal<bool> has_avatar) {
  const api::Api api = api::Api::create(address);
  (void)co_await api.health();  // only prepares the connection
  auto info = co_await api::Api::create(address).get_server_info();
  if (!info) co_return;
  server_name.set(info->name);
  // A server that reports no mode counts as "open". The views compare this text with "closed" and
  // "invite" and add nothing to the form for other values.
  registration_mode.set(info->registration_mode.empty() ? std::string("open") : info->registration_mode);
  has_avatar.set(info->has_avatar);
}

// A failure leads back to Start. An identity is present by the time Continue or Claim is used in
// the usual course, so the user lands on the join form with the error under it, and the invite
// code is still filled in.
rt::Task<void> join_task(Window w, std::optional<std::string> name, std::optional<std::string> invite,
                         std::optional<std::string> claim) {
  auto joined = co_await account::join(w.state, w.address, name, invite, claim);
  // Cleared before the result is looked at, so that the buttons work again on each of the paths
  // below.
  w.busy.set(false);
  if (joined) {
    w.on_signed_in(w.address, std::move(*joined), true);
    co_return;
  }
  // 409 is the HTTP status for a conflict, taken here to mean that the name is in use on this
  // server.
  if (joined.error().status == 409) {
    // Opens the name field with the refused name in it: if "mara" is taken, the form comes back
    // with "mara" ready to edit. A name the user has already typed is left as it is.
    if (!w.join_name.peek()) w.join_name.set(name);
    w.error.set(fmt::format("{} Pick another name for this server.", joined.error().message));
    w.view.set(view::Start{});
    co_return;
  }
  w.view.set(view::Start{});
  w.error.set(joined.error().message);
}

// Shared by Join, Continue and Claim. A claim passes no name, and the other two pass no claim
// code.
void join(const Window& w, std::optional<std::string> name, std::optional<std::string> claim) {
  // Enter in a text field gets here without going through the disabled button, so the guard has to
  // be here too. Setting busy before the spawn closes the gap in which a second press could start
  // a second join.
  if (w.busy.peek()) return;
  w.busy.set(true);
  w.error.set("");
  // A field left blank or holding just spaces is sent as no invite at all, not as an empty one: "
  // " becomes nullopt, " abc " becomes "abc".
  std::string invite = trimmed(w.invite_code.peek());
  ui::spawn(join_task(w, std::move(name), invite.empty() ? std::nullopt : std::optional<std::string>(invite),
                      std::move(claim)));
}

// On failure the view is not touched, so the user stays on the restore form with the code still in
// the field and can correct it.
rt::Task<void> restore_task(Window w, std::string code) {
  auto restored = co_await account::restore(w.state, w.address, std::move(code));
  w.busy.set(false);
  if (!restored) {
    w.error.set(restored.error());
    co_return;
  }
  w.on_signed_in(w.address, std::move(*restored), true);
}

void restore(const Window& w) {
  if (w.busy.peek()) return;
  w.busy.set(true);
  w.error.set("");
  ui::spawn(restore_task(w, w.code_input.peek()));
}

// Runs without a task, so it needs no busy guard. On failure the Create form stays up with the
// error; on success the new code travels inside the view value.
void create(const Window& w) {
  auto made = account::create(w.state, w.new_name.peek());
  if (!made) {
    w.error.set(made.error());
    return;
  }
  w.error.set("");
  // Must be reset before the code view appears, or a tick left from an earlier code would enable
  // Continue for one the user hasn't kept.
  w.saved.set(false);
  w.view.set(view::RecoveryCode{std::move(*made)});
}

// Three steps, each needing the one before: reach the server, post a request under the user name,
// then wait in account::take for the other device. take gets ask_stage, through which ask_view
// follows its progress.
rt::Task<void> ask_task(Window w, std::string name) {
  const std::string device = account::this_device();
  const api::Api api = api::Api::create(w.address);
  auto probed = co_await api.health();
  if (!probed) {
    // Emptying the stage brings the form back, with the error under it. The same is done on the
    // other two failures; a stage left at Connecting would keep the waiting text up and make ask
    // refuse a new try.
    w.ask_stage.set(std::nullopt);
    w.error.set(fmt::format("Can't reach {}: {}", w.address, probed.error().message()));
    co_return;
  }
  auto link_id = co_await api.device_link_request(name, device);
  if (!link_id) {
    w.ask_stage.set(std::nullopt);
    w.error.set(link_id.error().message());
    co_return;
  }
  auto taken = co_await account::take(w.address, std::move(*link_id), {}, w.state, w.ask_stage);
  if (!taken) {
    w.ask_stage.set(std::nullopt);
    w.error.set(taken.error());
    co_return;
  }
  w.on_signed_in(w.address, std::move(*taken), true);
}

// Called by the button, by Enter, and by AuthModal on opening when a user name was handed over. A
// blank name is dropped silently.
void ask(const Window& w) {
  std::string name = trimmed(w.username.peek());
  if (name.empty()) return;
  if (is_stage_running(w.ask_stage.peek())) return;
  w.error.set("");
  // Set here and not in the task, so that a second call finds a running stage and the form gives
  // way to the waiting text at once.
  w.ask_stage.set(account::LinkStage(account::link_stage::Connecting{}));
  ui::spawn(ask_task(w, std::move(name)));
}

// Takes the two signals it needs instead of the whole Window.
rt::Task<void> save_code_task(std::string code, account::SaveDialog dialog, ui::Signal<bool> saved,
                              ui::Signal<std::string> error) {
  auto written = co_await account::save_recovery_code(std::move(code), std::move(dialog));
  if (!written) {
    error.set(written.error());
    co_return;
  }
  // A result of false is no error: nothing was written, so the tick stays as it was and no message
  // appears.
  if (*written) saved.set(true);
}

// The text lives in the bound signal, not in the field, so it survives a change of view. An empty
// enter function adds no Enter handler, and a maxlength of 0 sets no limit.
ui::Element text_field(const std::string& classes, const std::string& hint,
                       const ui::Signal<std::string>& bound, std::function<void()> enter, bool focus,
                       int maxlength = 0) {
  return input({cls(classes), type("text"), placeholder(hint), value(bound.get()),
                maxlength > 0 ? attr("maxlength", std::to_string(maxlength)) : ui::html::Prop{},
                on_input([bound](ui::Event& e) { bound.set(e.value()); }),
                enter ? on_enter(enter) : ui::html::Prop{}, focus ? focus_on_mount() : ui::html::Prop{}});
}

ui::Element primary(const std::string& label, bool off, std::function<void()> action) {
  return button({cls("primary-btn"), disabled(off), on_click([action](ui::Event&) { action(); })}, label);
}

// A button that switches views. The error is cleared on the way because the views share one error
// signal, and an old message would otherwise show up under the next form.
ui::Element navigation(const std::string& classes, const std::string& label, const Window& w, view::View to,
                       bool reset_ask = false) {
  return button({cls(classes), on_click([w, to, reset_ask](ui::Event&) {
                   w.error.set("");
                   // Drops the stage of an earlier request, so that ask_view opens on its form and
                   // not on an old waiting text or code.
                   if (reset_ask) w.ask_stage.set(std::nullopt);
                   w.view.set(to);
                 })},
                label);
}

ui::Element welcome(const Window& w) {
  return fragment(p({cls("auth-blurb")},
                    "A Kestrune ID works on every server you use. Joining takes one click, and your name, "
                    "avatar and server list "
                    "come with you to your other devices. There's no email, and your data is kept encrypted "
                    "on your servers."),
                  navigation("primary-btn", "Create a Kestrune ID", w, view::Create{}),
                  navigation("ghost-btn", "Sign in with another device", w, view::AskDevice{}, true),
                  navigation("ghost-btn", "I have a recovery code", w, view::Restore{}),
                  div({cls("auth-divider")}, span("or")),
                  navigation("ghost-btn", "Use a password account on this server only", w, view::Password{}));
}

// What the form shows depends on the registration mode and on whether a name conflict has
// happened. Mode "closed" just adds a hint; Join stays available, because an existing account can
// still be signed in to.
ui::Element join_view(const Window& w) {
  const std::string default_name = profile_name(w.state);
  const std::optional<std::string> typed = w.join_name.get();
  // Worked out on every draw. With profile name "mara" and no conflict it is "mara"; after a
  // conflict and an edit to "mara2" the signal changes, the form is drawn again and do_join
  // carries "mara2".
  const std::string name = typed ? *typed : default_name;
  const std::string& mode = w.registration_mode.get();
  auto do_join = [w, name] { join(w, name, std::nullopt); };
  return fragment(
      p({cls("auth-blurb")}, "Join with your Kestrune ID. If you're new here, an account named ",
        bold_name(name), " is made for you."),
      ui::when(mode == "closed",
               [] {
                 return div({cls("settings-hint")},
                            "New accounts are closed here; this only works if you already have one.");
               }),
      ui::when(mode == "invite",
               [&] {
                 return text_field("text-input", "Invite code (new accounts only)", w.invite_code, {}, false);
               }),
      ui::when(typed.has_value(),
               [&] {
                 return input({cls("text-input"), type("text"), placeholder("Name on this server"),
                               value(*typed), on_input([w](ui::Event& e) { w.join_name.set(e.value()); }),
                               on_enter(do_join)});
               }),
      error_line(w.error.get()), primary(w.busy.get() ? "…" : "Join", w.busy.get(), do_join),
      div({cls("auth-links")}, navigation("link-btn", "Claim an account with a code", w, view::Claim{}),
          navigation("link-btn", "Use a password account", w, view::Password{})));
}

// The button is never disabled, since create finishes within the click. The name is passed on as
// typed, and a refusal comes back as the error line.
ui::Element create_view(const Window& w) {
  auto run = [w] { create(w); };
  return fragment(
      p({cls("auth-blurb")},
        "Pick the name people will see. You can use a different one on a server where it's taken."),
      text_field("text-input", "Name", w.new_name, run, true, 32), error_line(w.error.get()),
      primary("Create", false, run));
}

// Shows the code once more if the window is reopened before Continue, because AuthModal starts
// here while an unconfirmed code is kept.
ui::Element recovery_view(const Window& w, const std::string& code, const account::SaveDialog& dialog) {
  const bool busy = w.busy.get();
  const bool saved = w.saved.get();
  return fragment(
      p({cls("auth-blurb")},
        "This is your recovery code. You need it to get your Kestrune ID back if you lose this device. It "
        "isn't "
        "stored anywhere, including your servers, so write it down or keep it in a password manager."),
      div({cls("recovery-code")}, ui::html::code(code),
          button({cls("ghost-btn small"), title("Copy"),
                  on_click([code](ui::Event&) { desktop::clipboard::set_text(code); })},
                 icon_copy(), "Copy"),
          button(
              {cls("ghost-btn small"), title("Save to a text file"), on_click([w, code, dialog](ui::Event&) {
                 ui::spawn(save_code_task(code, dialog, w.saved, w.error));
               })},
              icon_download(), "Save to file")),
      label({cls("perm-row")}, input({type("checkbox"), checked(saved), on_input([w](ui::Event& e) {
                                        // A checkbox reports its state as text, so "true" is
                                        // compared as a string.
                                        w.saved.set(e.value() == "true");
                                      })}),
            span("I've saved my recovery code")),
      ui::when(w.registration_mode.get() == "invite",
               [&] { return text_field("text-input", "Invite code", w.invite_code, {}, false); }),
      error_line(w.error.get()), primary(busy ? "…" : "Continue", !saved || busy, [w] {
        // Checks the current values again, as busy and saved above date from the last draw.
        if (!w.saved.peek() || w.busy.peek()) return;
        // The user has said they kept the code: only now does the copy kept for them go.
        account::confirm_recovery_code(w.state);
        // Joins under the name just given to the new identity. If the server refuses it as taken,
        // join_task moves to the join form with that name in the field.
        const auto& local = w.state->account.identity.peek();
        join(w, local ? std::optional<std::string>(local->data.profile.username) : std::nullopt,
             std::nullopt);
      }));
}

ui::Element restore_view(const Window& w) {
  auto run = [w] { restore(w); };
  return fragment(
      p({cls("auth-blurb")},
        "Enter your recovery code. Your ID, servers and profile are restored from this server. Any server "
        "you used your ID on will work."),
      text_field("text-input recovery-input", "XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX", w.code_input, run, true),
      error_line(w.error.get()), primary(w.busy.get() ? "…" : "Restore", w.busy.get(), run));
}

// Draws from ask_stage alone: waiting, the code to pick, or finished. An empty stage and those not
// named here fall through to the form.
ui::Element ask_view(const Window& w) {
  const auto stage = w.ask_stage.get();
  namespace st = account::link_stage;
  ui::Element content;
  bool form = false;
  if (stage && std::holds_alternative<st::Connecting>(*stage)) {
    content =
        fragment(p({cls("auth-blurb")}, "Open Kestrune on a phone or computer that's signed in to ",
                   bold_name(w.username.get()), " on this server. A sign-in request should show up there."),
                 div({cls("settings-hint")}, "Waiting for it to answer…"));
  } else if (const auto* shown = stage ? std::get_if<st::ShowCode>(&*stage) : nullptr) {
    content = fragment(p({cls("auth-blurb")}, "On your other device, pick this code:"),
                       div({cls("link-code")}, shown->code),
                       p({cls("settings-hint")}, "Only pick it there if you started this yourself."));
  } else if (stage && std::holds_alternative<st::Finished>(*stage)) {
    content = div({cls("settings-hint")}, "Signed in. Loading your servers…");
  } else {
    // Marks that the form is shown, so that its button and link can be placed below the error
    // line, which stands under all the variants.
    form = true;
    content = fragment(
        p({cls("auth-blurb")},
          "If you're signed in with your Kestrune ID on another device, it can sign this one in. Enter "
          "your username on this server and approve the request there."),
        text_field(
            "text-input", "Your username here", w.username, [w] { ask(w); }, true, 32));
  }
  return fragment(std::move(content), error_line(w.error.get()), ui::when(form, [&] {
                    return fragment(
                        primary("Send request", trimmed(w.username.get()).empty(), [w] { ask(w); }),
                        div({cls("auth-links")},
                            navigation("link-btn", "Use my recovery code instead", w, view::Restore{})));
                  }));
}

// The claim goes through join as well, so it shares the busy guard and, on failure, returns to
// Start instead of staying here.
ui::Element claim_view(const Window& w) {
  auto run = [w] { join(w, std::nullopt, trimmed(w.code_input.peek())); };
  return fragment(
      p({cls("auth-blurb")},
        "If you lost your old Kestrune ID, an admin of this server can give you a claim code that moves "
        "your account there to this ID."),
      text_field("text-input", "Claim code", w.code_input, run, true), error_line(w.error.get()),
      primary(w.busy.get() ? "…" : "Claim account", w.busy.get(), run));
}

// Back, icon, title and close button. The back arrow clears the error like navigation does and
// goes straight to Start, whichever view is open.
ui::Element header(const Window& w, bool back, const ui::Callback<>& on_close) {
  const auto name = w.server_name.get();
  ui::Element icon;
  // Without a name there is no icon, as the letter is made from the name; the title shows the
  // address alone until probe is done.
  if (name) {
    icon = w.has_avatar.get()
               ? img({cls("auth-modal-icon"), alt(""),
                      src(api::media_proxy::media_url(w.address, "/api/v1/settings/avatar?v=0"))})
               : div({cls("auth-modal-icon")}, icon_letter(*name));
  }
  return div(
      {cls("modal-header")},
      ui::when(back,
               [&] {
                 return button({cls("close-btn"), title("Back"), on_click([w](ui::Event&) {
                                  w.error.set("");
                                  w.view.set(view::Start{});
                                })},
                               icon_arrow_left());
               }),
      std::move(icon),
      div({cls("auth-modal-title")},
          name ? fragment(span({cls("auth-modal-name"), common::isolated_name()}, *name),
                          span({cls("auth-modal-address")}, w.address))
               : span({cls("auth-modal-name")}, w.address)),
      button({cls("close-btn"), title("Close"), on_click([on_close](ui::Event&) { on_close(); })}, icon_x()));
}

}  // namespace

// Repairs the text, cuts it to one code point, then upper-cases: "kestrel" gives "K". Cutting must
// come before upper-casing, because one code point can turn into several, and these are all kept.
// An empty name gives an empty icon.
std::string icon_letter(const std::string& name) {
  if (name.empty()) return {};
  // A broken first sequence shows as U+FFFD.
  const std::string text = base::unicode::replace_invalid(name);
  return base::unicode::upper(base::unicode::first_code_points(text, 1));
}

// The use_ calls must run in the same order on every draw, so none of them may be put behind a
// condition. Their starting values count on the first draw only; later changes go through the
// signals.
ui::Element AuthModal(const AuthModalProps& props) {
  // Read without subscribing, since it just helps to choose the first view. The Start branch below
  // reads the identity with get() and does follow changes.
  const bool has_identity = ui::untrack([&] { return props.state->account.identity.peek().has_value(); });
  // A handed-over user name matters only on a device without an identity; with one, the window
  // opens on joining instead.
  const bool hand_over = props.username && !trimmed(*props.username).empty() && !has_identity;

  Window w{
      props.state,
      props.address,
      props.on_signed_in,
      ui::use_signal([&] {
        if (hand_over) return view::View(view::AskDevice{});
        // A code made earlier and not yet confirmed is shown again, not lost.
        if (has_identity) {
          if (auto kept = ui::untrack([&] { return props.state->account.unconfirmed_recovery_code.peek(); }))
            return view::View(view::RecoveryCode{kept->text});
        }
        return view::View(view::Start{});
      }),
      ui::use_signal(std::string()),
      ui::use_signal(false),
      ui::use_signal([&] { return props.invite_code.value_or(""); }),
      ui::use_signal(std::optional<std::string>()),
      ui::use_signal(false),
      ui::use_signal(std::optional<std::string>()),
      ui::use_signal(std::string()),
      ui::use_signal(std::string()),
      ui::use_signal(false),
      ui::use_signal([&] { return hand_over ? *props.username : std::string(); }),
      ui::use_signal(std::optional<account::LinkStage>()),
      ui::use_signal(std::string("open"))};
  w.address = props.address;
  w.on_signed_in = props.on_signed_in;
  // Runs beside the views, which are usable before it has finished.
  ui::use_future([&] { return probe(props.address, w.server_name, w.registration_mode, w.has_avatar); });
  // Sends the handed-over request once, on the first draw. It has to come after the signals,
  // because ask reads the user name and stage from them.
  ui::use_hook([&] {
    if (hand_over) ask(w);
    return true;
  });
  const account::SaveDialog dialog = use_save_dialog();

  const view::View current = w.view.get();
  // Start has nothing to go back to, and the code view offers no arrow, so the user isn't led away
  // from a code not yet kept.
  const bool back =
      !std::holds_alternative<view::Start>(current) && !std::holds_alternative<view::RecoveryCode>(current);
  ui::Element body = std::visit(
      [&](const auto& v) -> ui::Element {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, view::Start>) {
          return w.state->account.identity.get() ? join_view(w) : welcome(w);
        } else if constexpr (std::is_same_v<V, view::Create>) {
          return create_view(w);
        } else if constexpr (std::is_same_v<V, view::RecoveryCode>) {
          return recovery_view(w, v.code, dialog);
        } else if constexpr (std::is_same_v<V, view::Restore>) {
          return restore_view(w);
        } else if constexpr (std::is_same_v<V, view::AskDevice>) {
          return ask_view(w);
        } else if constexpr (std::is_same_v<V, view::Claim>) {
          return claim_view(w);
        } else {
          // The password form is a component with its own props, outside the Window; it gets
          // on_signed_in directly and reports success there itself.
          return ui::component(
              PasswordForm, PasswordFormProps{props.address, w.registration_mode.get(), props.on_signed_in});
        }
      },
      current);
  return div({cls("modal-backdrop")}, div({cls("modal auth-modal")}, header(w, back, props.on_close),
                                          div({cls("modal-body")}, std::move(body))));
}

}  // namespace kestrune::components::signin
