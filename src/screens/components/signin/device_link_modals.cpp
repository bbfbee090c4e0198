/*
 * Holds the dialogs for signing in through another device, for both sides. On the signed-in
 * device, SignInRequests shows the oldest-placed request in a RequestDialog, where the user
 * continues, picks a code or denies. On the new device, SignInStartModal takes a link or a server
 * and user name, and QrSignInModal runs a sign-in from a link. The long work runs in account tasks
 * that report through a stage signal, and the dialogs draw from that stage. The picked code goes
 * the other way, through a one-use sender in a PickSlot.
 */
#include "components/signin/device_link_modals.hpp"
#include "components/common/overlay_backdrop.hpp"

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "components/signin/frame.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::signin {

namespace {

using namespace ui::html;
namespace st = account::link_stage;

// True if there is a stage and it is a V; an empty stage is none of them.
template <class V>
bool holds(const std::optional<account::LinkStage>& stage) {
  return stage && std::holds_alternative<V>(*stage);
}

ui::Element closing(ui::Element message, const std::function<void()>& close) {
  return fragment(std::move(message),
                  button({cls("primary-btn"), on_click([close](ui::Event&) { close(); })}, "Close"));
}

// The saved session of the request's server, if this device still has one.
std::optional<std::string> token_for(const state::AppState& state, const std::string& address) {
  // The first entry with this address decides, even if it has no session. Read with get(), so the
  // dialog is drawn again when the server list changes.
  for (const auto& entry : state->server.servers.get()) {
    if (entry.address != address) continue;
    if (entry.auth) return entry.auth->token;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Uses up the slot. The sender is moved out and the slot emptied before anything is sent, so a
// second click, or a Deny after a pick, finds nothing and does nothing. It may also be called
// before the slot is filled.
void answer(const PickSlot& pick, std::optional<std::string> code) {
  if (!pick || !*pick) return;
  rt::OneshotSender<std::string> sender = std::move(**pick);
  pick->reset();
  if (code) sender.send(std::move(*code));
  // Without a code the sender goes unsent: the giving task refuses.
}

// Gives the dialog's body for the stages it knows, and nullopt for the rest, where the caller
// draws its own. The order counts: an ended run shows its result even if denied is set.
std::optional<ui::Element> give_step(const std::optional<account::LinkStage>& stage, bool denied,
                                     const PickSlot& pick, std::function<void()> deny,
                                     std::function<void()> close) {
  if (holds<st::Finished>(stage))
    return closing(p("That device is now signed in with your Kestrune ID."), close);
  if (const auto* failed = stage ? std::get_if<st::Failed>(&*stage) : nullptr)
    return closing(p(failed->message), close);
  // Comes before the codes, because the stage may still be Pick when the user denies; the choices
  // must vanish at once.
  if (denied) return closing(p("Denied. Nothing was sent."), close);
  // The only check that the device asking is the user's own is this pick of
  // one code among three: someone who asks by name and is let through by a
  // careless tap has a one-in-three chance. The texts tell the user to deny
  // what they did not start.
  if (const auto* choice = stage ? std::get_if<st::Pick>(&*stage) : nullptr) {
    // Each button keeps its own copy of the code and the shared slot. The first click sends, and
    // later clicks meet an empty slot.
    std::vector<ui::Element> codes;
    for (const auto& code : choice->choices)
      codes.push_back(
          button({cls("link-choice"), on_click([pick, code](ui::Event&) { answer(pick, code); })}, code));
    return fragment(
        p("Which code does ", bold_name(choice->device), " show?"),
        div({cls("link-choices")}, std::move(codes)),
        p({cls("settings-hint")},
          "Picking it gives that device your whole Kestrune ID: every server, your DMs and your profile. "
          "If you didn't just ask for this, press Deny."),
        button({cls("ghost-btn"), on_click([deny](ui::Event&) { deny(); })}, "Deny"));
  }
  return std::nullopt;
}

// Shows one request at a time. The key ties the dialog's state to the link id: with requests A and
// B, closing A removes it and B opens with fresh signals. Without the key, B could take over A's
// denied or started flag.
ui::Element SignInRequests(const state::AppState& state) {
  const auto& requests = state->account.link_requests.get();
  if (requests.empty()) return ui::none();
  return ui::component(RequestDialog, RequestDialogProps{requests.front(), state})
      .with_key(requests.front().link_id);
}

// Goes from the question, through the run started by go_on, to a closing message. Each way out
// before the end counts as a denial, except Continue without a saved session, which just closes.
ui::Element RequestDialog(const RequestDialogProps& props) {
  const state::AppState state = props.state;
  const identity::LinkRequest request = props.request;
  // Starts as Connecting although nothing runs yet. give_step has no body for that stage, so the
  // question is drawn; started tells it apart from real connecting.
  auto stage = ui::use_signal([] { return std::optional<account::LinkStage>(st::Connecting{}); });
  auto denied = ui::use_signal(false);
  auto started = ui::use_signal(false);
  // One slot for the life of the dialog, shared by the handlers of every draw. It stays empty
  // until go_on fills it.
  PickSlot pick =
      ui::use_hook([] { return std::make_shared<std::optional<rt::OneshotSender<std::string>>>(); });
  common::use_video_suppression_if(state, true);

  const std::string link_id = request.link_id;
  auto close = [state, link_id] { state->account.remove_link_request(link_id); };
  auto mark_handled = [state, link_id] { state->account.mark_link_answered(link_id); };
  const std::optional<std::string> token = token_for(state, request.address);
  // Refuses in the way that fits the moment. Once started, the giving task is waiting on the slot,
  // so dropping its sender is the answer. Before that no task exists, so a refusal is sent to the
  // server, if there is a session to send it with.
  auto deny = [=] {
    denied.set(true);
    mark_handled();
    if (started.peek()) {
      answer(pick, std::nullopt);
    } else if (token) {
      // Spawned at the root and not in this dialog, because dismiss calls close right after deny,
      // which takes the dialog away while the refusal may still be under way.
      ui::spawn_root(account::refuse(request.address, token, link_id));
    }
  };
  auto go_on = [=] {
    // Without a saved session for that server nothing can be given, so the request is just
    // removed.
    if (!token) {
      close();
      return;
    }
    started.set(true);
    mark_handled();
    // The sender must be in the slot before the task starts, so that a pick or a denial has
    // somewhere to go; the task holds the receiving end.
    auto [tx, rx] = rt::oneshot<std::string>();
    *pick = std::move(tx);
    ui::spawn(account::give(request.address, *token, link_id, {}, state, stage, std::move(rx)));
  };
  // Closing the window is a denial unless the matter is settled. Closed during the pick, it runs
  // deny, which drops the sender, and then removes the request. After a denial it must not refuse
  // a second time, so it just closes.
  auto dismiss = [=] {
    if (denied.peek()) {
      close();
      return;
    }
    const auto now = stage.peek();
    if (!holds<st::Finished>(now) && !holds<st::Failed>(now)) deny();
    close();
  };
  auto on_close = ui::use_callback(dismiss);

  // An empty result means no run has got as far as a pick, an end or a denial; the question or the
  // connecting text is drawn below.
  std::optional<ui::Element> step = give_step(stage.get(), denied.get(), pick, deny, close);
  ui::Element body;
  if (step) {
    body = std::move(*step);
  } else {
    body = fragment(
        p(bold_name(request.device), " wants to sign in with your Kestrune ID through ",
          bold_name(request.address),
          request.ip.empty() ? std::string() : fmt::format(" (from {})", request.ip), "."),
        started.get()
            ? div({cls("settings-hint")}, "Connecting to it…")
            : fragment(p({cls("settings-hint")}, "If that's you, continue and pick the code it shows."),
                       button({cls("primary-btn"), on_click([go_on](ui::Event&) { go_on(); })}, "Continue")),
        button({cls("ghost-btn"), on_click([deny](ui::Event&) { deny(); })}, "Deny"));
  }
  return dialog_frame("link-request", "Sign-in request", on_close, std::move(body), "Deny");
}

// Offers two separate ways: a pasted link, which is parsed here and handed to the account state,
// or a server and user name, which go to on_ask. The second leaves closing to the owner.
ui::Element SignInStartModal(const SignInStartModalProps& props) {
  auto link = ui::use_signal(std::string());
  auto server = ui::use_signal(std::string());
  auto username = ui::use_signal(std::string());
  auto error = ui::use_signal(std::optional<std::string>());
  common::use_video_suppression_if(props.state, true);

  const state::AppState state = props.state;
  const ui::Callback<> on_close = props.on_close;
  const ui::Callback<std::string, std::string> on_ask = props.on_ask;
  auto use_link = [=] {
    const std::string text = trimmed(link.peek());
    if (text.empty()) return;
    // Parsed before the window closes, so a bad link keeps the window open with the text still
    // there to replace.
    auto parsed = identity::device_link::QrLink::parse(text);
    if (!parsed) {
      error.set("That isn't a sign-in link. Copy it again from the other device.");
      return;
    }
    on_close();
    state->account.offer_signin_link(std::move(*parsed));
  };
  auto send_request = [=] {
    const std::string where = trimmed(server.peek());
    const std::string who = trimmed(username.peek());
    // Enter gets here without the button, so the blank check made for disabling it is repeated.
    // Both values are trimmed before they are passed on.
    if (where.empty() || who.empty()) return;
    on_ask(where, who);
  };
  const auto shown_error = error.get();
  ui::Element body = fragment(
      p({cls("auth-blurb")}, "On a device that's already signed in, open ",
        bold("Settings → Kestrune ID → Sign in on another device"),
        ". It shows a code and a link with everything this device needs."),
      input({cls("text-input"), type("text"), placeholder("Paste the sign-in link"), value(link.get()),
             focus_on_mount(), on_input([=](ui::Event& e) {
               // Typing removes the old message, which was about the text before the change.
               error.set(std::nullopt);
               link.set(e.value());
             }),
             on_enter(use_link)}),
      error_line(shown_error.value_or("")),
      button({cls("primary-btn"), disabled(trimmed(link.get()).empty()),
              on_click([use_link](ui::Event&) { use_link(); })},
             "Use link"),
      div({cls("auth-divider")}, span("or ask by name")),
      input({cls("text-input"), type("text"), placeholder("Server (host:port)"), value(server.get()),
             on_input([=](ui::Event& e) { server.set(e.value()); })}),
      input({cls("text-input"), type("text"), placeholder("Your username there"), attr("maxlength", "32"),
             value(username.get()), on_input([=](ui::Event& e) { username.set(e.value()); }),
             on_enter(send_request)}),
      button({cls("ghost-btn"), disabled(trimmed(server.get()).empty() || trimmed(username.get()).empty()),
              on_click([send_request](ui::Event&) { send_request(); })},
             "Send request"));
  return dialog_frame("auth-modal", "Sign in with another device", on_close, std::move(body));
}

namespace {

// Failures are put into the stage as Failed, so the dialog has one value to draw from. Success
// goes to on_signed_in.
rt::Task<void> run_signin_link(identity::device_link::QrLink link, state::AppState state,
                               account::StageValue stage, SignedIn on_signed_in) {
  // Copied first, because the link is moved into the call below and its address is still needed
  // afterwards.
  const std::string address = link.address;
  auto taken = co_await account::take_signin_link(std::move(link), std::move(state), stage);
  if (!taken) {
    stage.set(account::LinkStage(st::Failed{std::move(taken.error())}));
    co_return;
  }
  on_signed_in(address, std::move(*taken), true);
}

}  // namespace

// Begins without a click: opening the dialog starts the run, and the body follows its stage.
ui::Element QrSignInModal(const QrSignInModalProps& props) {
  common::use_video_suppression_if(props.state, true);
  auto stage = ui::use_signal([] { return std::optional<account::LinkStage>(st::Connecting{}); });
  // The newest callbacks, under one identity for the run.
  auto signed_in = ui::use_callback([cb = props.on_signed_in](std::string address, models::AuthResponse auth,
                                                              bool id) { cb(address, auth, id); });
  auto on_close = ui::use_callback([cb = props.on_close] { cb(); });
  // The run gets the callback made above, so that it reaches the newest handler even if the owner
  // has drawn again with other props since it started.
  ui::use_future([&] { return run_signin_link(props.link, props.state, stage, SignedIn(signed_in)); });

  const auto now = stage.get();
  ui::Element body;
  if (const auto* shown = now ? std::get_if<st::ShowCode>(&*now) : nullptr) {
    body = fragment(p("On your other device, pick this code:"), div({cls("link-code")}, shown->code));
  } else if (holds<st::Finished>(now)) {
    body = div({cls("settings-hint")}, "Signed in. Loading your servers…");
  } else if (const auto* failed = now ? std::get_if<st::Failed>(&*now) : nullptr) {
    // Failure is the one ending with a Close button here; after Finished the text stays until the
    // owner takes the dialog away.
    body = closing(p(failed->message), [on_close] { on_close(); });
  } else {
    // Shown for the remaining stages and for an empty one, so the dialog always has a body.
    body = div({cls("settings-hint")}, fmt::format("Connecting to {}…", props.link.address));
  }
  return dialog_frame("link-request", "Sign in with another device", on_close, std::move(body));
}

}  // namespace kestrune::components::signin
