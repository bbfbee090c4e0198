/*
 * Draws the login and register form and runs its submission as a task. The button and Enter share
 * one handler, which copies the signals into a plain struct, marks the form busy and spawns the
 * task. The task probes the server, may stop to show the not-encrypted mark, and then logs in or
 * registers. It reports back through the busy, error and mark signals, or through the sign-in
 * callback on success. Each of its returns comes after busy is cleared, because the handler
 * ignores presses while busy is set.
 */
#include "components/signin/password_form.hpp"

#include <fmt/format.h>

#include "api/client.hpp"
#include "base/unicode_text.hpp"
#include "components/signin/frame.hpp"
#include "tls/trust.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::signin {

namespace {

using namespace ui::html;

// The values as they stood at the press. What the user types while the task waits on the server
// does not change what is sent.
struct Submission {
  std::string address;
  std::string username;
  std::string password;
  bool register_ = false;
  std::string invite_code;
  bool plain_accepted = false;  // the not-encrypted mark was showing when the user pressed
};

// The parameters are taken by value because the task runs on after the click handler has returned,
// so references into the handler would dangle.
rt::Task<void> submit(Submission in, ui::Signal<bool> busy, ui::Signal<std::string> error,
                      ui::Signal<bool> plain_shown, SignedIn on_signed_in) {
  const api::Api api = api::Api::create(in.address);
  // The probe carries none of the credentials, so with an unreachable server the task ends before
  // the password is used.
  auto probe = co_await api.health();
  if (!probe) {
    busy.set(false);
    error.set(fmt::format("Can't reach {}: {}", in.address, probe.error().message()));
    co_return;
  }
  // The probe settled whether this server speaks TLS: a password goes in the
  // clear only after the form said so and the user pressed again.
  if (tls::is_plain_http(in.address) && !in.plain_accepted) {
    // The first press on a plain HTTP server has plain_accepted false and ends here with the mark
    // shown. The second press copies plain_shown as true and passes this check.
    busy.set(false);
    plain_shown.set(true);
    co_return;
  }
  // One await per statement: g++ 12 mishandles co_await inside a conditional expression.
  std::optional<std::string> invite;
  // An empty field goes to the server call as no invite at all, not as an empty code.
  if (!in.invite_code.empty()) invite = in.invite_code;
  // Both branches below replace this placeholder, so its text does not reach the user.
  Result<models::AuthResponse> answer = fail("no request");
  if (in.register_) {
    answer = co_await api.register_(in.username, in.password, invite);
  } else {
    answer = co_await api.login(in.username, in.password);
  }
  busy.set(false);
  if (!answer) {
    error.set(answer.error().message());
    co_return;
  }
  on_signed_in(in.address, std::move(*answer), false);
}

}  // namespace

ui::Element PasswordForm(const PasswordFormProps& props) {
  auto register_ = ui::use_signal(false);
  auto username = ui::use_signal(std::string());
  auto password = ui::use_signal(std::string());
  auto invite_code = ui::use_signal(std::string());
  auto busy = ui::use_signal(false);
  auto error = ui::use_signal(std::string());
  auto plain_shown = ui::use_signal(false);

  const bool registering = register_.get();
  const bool plain = plain_shown.get();
  // Address and callback are copied out of the props, which are only a reference during the
  // render. The fields are read with peek at the press, so the handler sends their current text.
  auto run = [=, address = props.address, on_signed_in = props.on_signed_in] {
    if (busy.peek()) return;  // Enter while a submission runs starts no second one
    Submission in{address,
                  username.peek(),
                  password.peek(),
                  register_.peek(),
                  std::string(base::unicode::trim(invite_code.peek())),
                  plain_shown.peek()};
    // Set before the spawn, so a second Enter already finds the form busy.
    busy.set(true);
    error.set("");
    ui::spawn(submit(std::move(in), busy, error, plain_shown, on_signed_in));
  };

  const std::string& mode = props.registration_mode;
  const std::string label = busy.get() ? "..." : registering ? "Register" : "Login";
  return fragment(
      div({cls("modal-tabs auth-tabs")},
          button(
              {cls(registering ? "tab" : "tab active"), on_click([=](ui::Event&) { register_.set(false); })},
              "Login"),
          button(
              {cls(registering ? "tab active" : "tab"), on_click([=](ui::Event&) { register_.set(true); })},
              "Register")),
      ui::when(registering && mode == "closed",
               [] {
                 return div({cls("settings-hint")},
                            "Registration is closed on this server. Ask an admin if you need an account.");
               }),
      ui::when(registering && mode == "invite",
               [&] {
                 return input({cls("text-input"), type("text"), placeholder("Invite code"),
                               value(invite_code.get()),
                               on_input([=](ui::Event& e) { invite_code.set(e.value()); })});
               }),
      input({cls("text-input"), type("text"), placeholder("Username"), value(username.get()),
             focus_on_mount(), on_input([=](ui::Event& e) { username.set(e.value()); })}),
      input({cls("text-input"), type("password"), placeholder("Password"), value(password.get()),
             on_input([=](ui::Event& e) { password.set(e.value()); }), on_enter(run)}),
      ui::when(plain,
               [&] {
                 return div(
                     {cls("auth-unencrypted"), role("alert")}, bold("Not encrypted."),
                     fmt::format(" {} doesn't support encrypted connections, so your password would be sent "
                                 "unprotected. Press {} again to send it anyway.",
                                 props.address, registering ? "Register" : "Login"));
               }),
      error_line(error.get()),
      button({cls("primary-btn"), disabled(busy.get()), on_click([=](ui::Event&) { run(); })}, label));
}

}  // namespace kestrune::components::signin
