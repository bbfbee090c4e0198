// The giving device's QR sign-in: the dialog, its session view and the run.
#include <fmt/format.h>

#include "components/common/overlay_backdrop.hpp"
#include "components/signin/device_link_modals.hpp"
#include "components/signin/frame.hpp"
#include "components/signin/qr_code.hpp"
#include "desktop/clipboard.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::signin {

namespace {

using namespace ui::html;
namespace st = account::link_stage;

// Opens the session, draws its link, then gives the identity to whoever
// comes through it. Every giving stage lands in `stage`; the view reads a
// failure before the code choice as an expired code.
rt::Task<void> run_qr_session(QrServer server, state::AppState state, ui::Signal<QrState> qr,
                              account::StageValue stage, account::PickReceiver pick) {
  // A failed opening ends the run with the error's own message in `qr`. `stage` stays at
  // Connecting on both early exits, so the view finds no giving step and falls through to that
  // message.
  auto opened = co_await account::open_signin_link(server.address, server.token);
  if (!opened) {
    qr.set(qr_state::Failed{opened.error().message()});
    co_return;
  }
  auto svg = qr_svg(opened->text);
  if (!svg) {
    qr.set(qr_state::Failed{"Couldn't draw the QR code."});
    co_return;
  }
  // The server name shown for typing by hand is the one the link carries, so both ways lead to the
  // same place; the chosen server's address stands in when the link doesn't parse. The giving
  // itself runs through `server.address` either way.
  auto parsed = identity::device_link::QrLink::parse(opened->text);
  const std::string shown_server = parsed ? parsed->address : server.address;
  // Ready has to go out before the wait below: nobody can come through the link until the user can
  // see it.
  qr.set(qr_state::Ready{std::move(*svg), opened->text, shown_server, server.username});
  std::vector<std::uint8_t> secret(opened->secret.begin(), opened->secret.end());
  std::string link_id = opened->link_id;
  // From here on `qr` stays Ready and progress shows only through `stage`.
  co_await account::give(server.address, server.token, std::move(link_id), std::move(secret),
                         std::move(state), stage, std::move(pick));
}

// Keeps nothing itself: `revealed` and `copied` are this render's values, `reveal` and `copy` the
// signals that the clicks write. Both are only ever set to true here, so an uncovered code stays
// uncovered until a new session starts with fresh signals.
ui::Element qr_view(const qr_state::Ready& ready, bool revealed, bool copied, const ui::Signal<bool>& reveal,
                    const ui::Signal<bool>& copy) {
  return fragment(
      p("On the new device tap ", bold("+"), " → ", bold("Sign in with another device"),
        ", then scan this code (phones) or paste the sign-in link (computers)."),
      div({cls(revealed ? "link-qr" : "link-qr hidden"), title(revealed ? "" : "Click to show"),
           on_click([reveal](ui::Event&) {
             if (!reveal.peek()) reveal.set(true);
           })},
          div({cls("link-qr-code"), inner_html(ready.svg)}),
          ui::when(!revealed, [] { return div({cls("link-qr-cover")}, "Click to show the code"); })),
      button({cls("ghost-btn small"), title("Paste it on the new device. Send it only to yourself."),
              on_click([link = ready.link, copy](ui::Event&) {
                desktop::clipboard::set_text(link);
                copy.set(true);
              })},
             icon_copy(), copied ? "Copied" : "Copy sign-in link"),
      p({cls("settings-hint")},
        "The code is hidden until clicked, in case you're sharing your screen. The code and the link work "
        "once and run "
        "out after three minutes, and you'll still confirm a number shown on the new device."),
      p({cls("settings-hint")}, "Or on the new device choose ", bold("Sign in with another device"),
        " and enter the server ", bold_name(ready.server), " and the username ", bold_name(ready.username),
        ". The request shows up here."));
}

}  // namespace

// With a password server A open and awake identity servers B and C after it in the list, the first
// pass rejects A and the second takes B; with C open, the first pass takes C. The fields are
// copied out, so the result doesn't hang on the list. The lists are read with `get`, so a caller
// that must not follow their changes wraps the call in `untrack`.
std::optional<QrServer> choose_qr_server(const state::AppState& state) {
  const auto& servers = state->server.servers.get();
  const auto& open = state->server.active_server.get();
  auto fits = [&](const models::ServerEntry& e) { return e.identity && e.auth && state->server_awake(e); };
  const models::ServerEntry* chosen = nullptr;
  if (open) {
    for (const auto& e : servers) {
      if (fits(e) && e.address == *open) {
        chosen = &e;
        break;
      }
    }
  }
  if (!chosen) {
    for (const auto& e : servers) {
      if (fits(e)) {
        chosen = &e;
        break;
      }
    }
  }
  if (!chosen) return std::nullopt;
  return QrServer{chosen->address, chosen->auth->token, chosen->auth->username};
}

// One instance is one attempt at one code. `qr` tells how far the link has come and `stage` how
// far the giving has come; a giving step wins over the link's state when both have something to
// show.
ui::Element QrSession(const QrSessionProps& props) {
  auto qr = ui::use_signal([] { return QrState(qr_state::Making{}); });
  auto stage = ui::use_signal([] { return std::optional<account::LinkStage>(st::Connecting{}); });
  auto denied = ui::use_signal(false);
  auto revealed = ui::use_signal(false);
  auto copied = ui::use_signal(false);
  PickSlot pick =
      ui::use_hook([] { return std::make_shared<std::optional<rt::OneshotSender<std::string>>>(); });
  // Once the stage is Failed it no longer tells whether a choice was ever offered, so that is
  // remembered here.
  auto seen_choice = ui::use_signal(false);
  auto on_close = ui::use_callback([cb = props.on_close] { cb(); });
  auto on_new = ui::use_callback([cb = props.on_new] { cb(); });

  // Runs on the first render only, so later renders don't open more links. The server is read
  // untracked: a change in the server list neither restarts the session nor moves it elsewhere.
  ui::use_hook([&] {
    auto server = ui::untrack([&] { return choose_qr_server(props.state); });
    if (!server) {
      qr.set(qr_state::Failed{"Sign in to a server with your Kestrune ID first."});
      return true;
    }
    // The sending half goes into the slot before the run starts, so the slot is filled by the time
    // a code choice can appear.
    auto [tx, rx] = rt::oneshot<std::string>();
    *pick = std::move(tx);
    ui::spawn(run_qr_session(std::move(*server), props.state, qr, stage, std::move(rx)));
    return true;
  });
  // A failure after the new device showed itself is shown as it is; one before reads as an expired code.
  ui::use_effect([stage, seen_choice] {
    const auto now = stage.get();
    // Only `stage` should rerun this effect, so the signal it writes is read with `peek`.
    if (now && std::holds_alternative<st::Pick>(*now) && !seen_choice.peek()) seen_choice.set(true);
  });

  auto now = stage.get();
  // Connecting then Failed gives `expired`, and the stage is put back to Connecting so that
  // `give_step` returns none and the New code button shows. Connecting, Pick, Failed leaves
  // `expired` false, and `give_step` shows the failure.
  const bool expired = now && std::holds_alternative<st::Failed>(*now) && !seen_choice.get();
  if (expired) now = st::Connecting{};
  auto close = [on_close] { on_close(); };
  // `denied` switches the view at once, without waiting for the giving task to react to the
  // refusal.
  auto deny = [denied, pick] {
    denied.set(true);
    answer(pick, std::nullopt);
  };
  ui::Element body;
  if (auto step = give_step(now, denied.get(), pick, deny, close)) {
    body = std::move(*step);
  } else if (expired) {
    body = fragment(p("That code ran out."),
                    button({cls("primary-btn"), on_click([on_new](ui::Event&) { on_new(); })}, "New code"));
  } else {
    const QrState current = qr.get();
    if (const auto* ready = std::get_if<qr_state::Ready>(&current)) {
      body = qr_view(*ready, revealed.get(), copied.get(), revealed, copied);
    } else if (std::holds_alternative<qr_state::Expired>(current)) {
      body = fragment(p("That code ran out."),
                      button({cls("primary-btn"), on_click([on_new](ui::Event&) { on_new(); })}, "New code"));
    } else if (const auto* failed = std::get_if<qr_state::Failed>(&current)) {
      body = fragment(p(failed->message),
                      button({cls("primary-btn"), on_click([close](ui::Event&) { close(); })}, "Close"));
    } else {
      body = div({cls("settings-hint")}, "Making a code…");
    }
  }
  return body;
}

ui::Element LinkDeviceModal(const LinkDeviceModalProps& props) {
  common::use_video_suppression_if(props.state, true);
  auto attempt = ui::use_signal(std::uint32_t{0});
  auto on_close = ui::use_callback([cb = props.on_close] { cb(); });
  // The counter is the key of the session below. Going from 0 to 1 makes it a different component,
  // so its signals, slot and run all start afresh while the dialog around it stays.
  auto on_new = ui::use_callback([attempt] { attempt.set(attempt.peek() + 1); });
  const std::uint32_t n = attempt.get();
  return dialog_frame(
      "link-request", "Sign in on another device", on_close,
      ui::component(QrSession, QrSessionProps{on_close, on_new, props.state}).with_key(std::to_string(n)));
}

}  // namespace kestrune::components::signin
