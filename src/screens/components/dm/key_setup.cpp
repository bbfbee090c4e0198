/*
 * Runs the passphrase form that gives this device its DM keys. Each render picks one of three
 * modes from the servers' backups and the `forgot` signal, and the mode sets the texts, the fields
 * and the operation to run. A submit starts two tasks joined by a one-shot channel: one does the
 * work in the root scope, the other belongs to the screen and brings the outcome back into `busy`
 * and `error`.
 */
#include "components/dm/key_setup.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "account/dm_key_store.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "dm/passphrase.hpp"
#include "rt/channel.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::dm {

using namespace ui::html;

// Counts the bytes that aren't UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 masked with
// C0 gives C0 and counts, A9 gives 80 and doesn't, so the result is 1. The text is not validated.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

namespace {

// Not stored anywhere: DmKeySetup derives it anew on each render.
enum class Mode : std::uint8_t { create, unlock, replace };

// Measured with `char_count`, not in bytes: four "é" take 8 bytes but are too short.
constexpr std::size_t kMinChars = 8;

// The operation runs in the root scope: once the keyring is stored this screen
// gives way to the hub while the operation still publishes to the servers one
// by one, and none of them must be left holding a stale key. The screen only
// awaits the outcome.
rt::Task<void> run_operation(state::AppState s, std::string passphrase, Mode mode,
                             rt::OneshotSender<Result<void>> done) {
  // Only the chosen branch is evaluated, so moving `passphrase` in all three is fine. The result
  // of `send` is ignored because the receiver may have gone together with the screen.
  Result<void> outcome =
      mode == Mode::replace  ? co_await kestrune::dm::reset_identity(s, std::move(passphrase))
      : mode == Mode::unlock ? co_await kestrune::dm::unlock(s, std::move(passphrase))
                             : co_await kestrune::dm::create_identity(s, std::move(passphrase));
  (void)done.send(std::move(outcome));
}

// Two levels are checked: whether an outcome arrived at all, and whether it is an error. Success
// shows nothing here, since the stored keyring replaces this screen.
rt::Task<void> await_outcome(rt::OneshotReceiver<Result<void>> done, ui::Signal<bool> busy,
                             ui::Signal<std::optional<std::string>> error) {
  auto outcome = co_await done.recv();
  busy.set(false);
  if (outcome && !*outcome) error.set(outcome->error().message());
}

ui::Element waiting_view(bool checking) {
  if (checking)
    return div({cls("welcome")},
               div({cls("welcome-inner")}, div({cls("connecting-spinner")}), p("Checking your servers…")));
  return div({cls("welcome")},
             div({cls("welcome-inner")},
                 p("Can't reach any of your servers right now — DMs will be available once one is back.")));
}

}  // namespace

// The signals are created before the early return, so each render creates the same ones in the
// same order. One connected server is enough for the form. Otherwise a server still connecting
// gives the spinner, and none, or an empty list, gives the "can't reach" text.
ui::Element DmKeySetup(const state::AppState& s) {
  auto passphrase = ui::use_signal(std::string());
  auto confirm = ui::use_signal(std::string());
  auto error = ui::use_signal(std::optional<std::string>());
  auto busy = ui::use_signal(false);
  auto forgot = ui::use_signal(false);

  const auto& links = s->dm.link_status.get();
  const auto is = [&](state::LinkStatus want) {
    return std::ranges::any_of(links, [&](const auto& entry) { return entry.second == want; });
  };
  if (!is(state::LinkStatus::Connected)) return waiting_view(is(state::LinkStatus::Connecting));

  // One label for each server with a backup, so a backup held by two servers adds two. Having none
  // at all is what tells a first set-up from an unlock.
  std::vector<std::string> labels;
  for (const auto& [backup, addresses] : account::server_backups(s->dm.server_keys.get()))
    for (const auto& address : addresses) labels.push_back(s->dm.server_label(address));
  const Mode mode = forgot.get() ? Mode::replace : labels.empty() ? Mode::create : Mode::unlock;
  const bool running = busy.get();

  // Captures the mode of the render it was made in, so it acts as the form the user saw. Length
  // and confirmation are checked only where a new passphrase is chosen; an unlock has to accept
  // whatever was chosen before.
  const auto submit = [s, passphrase, confirm, error, busy, mode] {
    if (busy.peek()) return;
    const std::string text = passphrase.peek();
    if (mode != Mode::unlock) {
      if (char_count(text) < kMinChars) return error.set("Use at least 8 characters.");
      if (confirm.peek() != text) return error.set("The passphrases don't match.");
    }
    // Removes the message of the previous attempt, which would otherwise stay visible while this
    // one runs.
    error.set(std::nullopt);
    busy.set(true);
    // The sending end goes to the root task and the receiving end to the screen's own, so losing
    // the screen ends only the waiting.
    auto [tx, rx] = rt::oneshot<Result<void>>();
    ui::spawn_root(run_operation(s, text, mode, std::move(tx)));
    ui::spawn(await_outcome(std::move(rx), busy, error));
  };
  const auto on_enter = [submit](ui::Event& e) {
    if (e.key() == "Enter") submit();
  };

  std::string heading, blurb, label, button_class = "primary-btn";
  switch (mode) {
    case Mode::create:
      heading = "Set up encrypted DMs";
      blurb =
          "Choose a DM passphrase. It protects your encryption key's backup, and it never leaves this device "
          "— "
          "not even the server can read your messages. You'll need it once on each new device. It can't be "
          "recovered if you forget it.";
      label = "Create";
      break;
    case Mode::unlock:
      heading = "Unlock your DMs";
      blurb = fmt::format(
          "Enter your DM passphrase to restore your encryption key from {}. You'll only need to do "
          "this once on this device.",
          fmt::join(labels, ", "));
      label = "Unlock";
      break;
    case Mode::replace:
      heading = "Start over with a new key";
      blurb =
          "This creates a brand-new encryption key and replaces your old one on every server. Messages sent "
          "to "
          "your old key will no longer be readable. People you talk to will see that your key changed.";
      label = "Replace key";
      button_class = "danger-btn";
      break;
  }
  const auto err = error.get();

  return div(
      {cls("dm-setup")},
      div({cls("dm-setup-card")}, div({cls("dm-setup-icon")}, common::line_icon("key-round", 28)),
          h2(heading), p({cls("dm-setup-blurb"), common::cleaned_text()}, blurb),
          input({cls("text-input"), type("password"), placeholder("DM passphrase"), value(passphrase.get()),
                 disabled(running), on_mounted([](ui::Event& e) {
                   // The element is passed as a parameter, not captured: a coroutine's parameters
                   // live in its frame, while captures would die with this temporary lambda at its
                   // first suspension.
                   ui::spawn([](ui::ElementRef field) -> rt::Task<void> {
                     (void)co_await field.focus();
                   }(e.element()));
                 }),
                 on_input([passphrase](ui::Event& e) { passphrase.set(e.value()); }), on_keydown(on_enter)}),
          ui::when(mode != Mode::unlock,
                   [&] {
                     // Shown under the same condition as the comparison in `submit`; the two must
                     // change together, or a hidden field could block the form.
                     return input({cls("text-input"), type("password"), placeholder("Confirm passphrase"),
                                   value(confirm.get()), disabled(running),
                                   on_input([confirm](ui::Event& e) { confirm.set(e.value()); }),
                                   on_keydown(on_enter)});
                   }),
          ui::when(err.has_value(), [&] { return p({cls("error-text")}, *err); }),
          div({cls("dm-setup-actions")},
              button({cls(button_class), disabled(running), on_click([submit](ui::Event&) { submit(); })},
                     running ? "Working…" : label),
              ui::when(mode == Mode::unlock,
                       [&] {
                         return button({cls("ghost-btn"), on_click([forgot, error](ui::Event&) {
                                          // Only the mode changes: text already typed in the
                                          // passphrase field stays. The error is cleared because
                                          // it belonged to the unlock attempt.
                                          forgot.set(true);
                                          error.set(std::nullopt);
                                        })},
                                       "Forgot passphrase?");
                       }),
              ui::when(mode == Mode::replace, [&] {
                return button({cls("ghost-btn"), on_click([forgot, error](ui::Event&) {
                                 // The next render chooses the mode from the backups again, which
                                 // gives unlock while a server still has one and create otherwise.
                                 forgot.set(false);
                                 error.set(std::nullopt);
                               })},
                              "Back");
              }))));
}

}  // namespace kestrune::components::dm
