/*
 * Builds three placeholder dialogs from one helper, stand_in, which lays out a heading and a
 * Cancel button. Cancel calls the caller's onclose, which has to take the dialog down; the sign-in
 * and ask-by-name callbacks are not called here.
 */
#include "components/rail/signin_stand_ins.hpp"

#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

namespace {

ui::Element stand_in(const std::string& heading, const ui::Callback<>& close) {
  return div({cls("modal-backdrop signin-stand-in")},
             div({cls("modal")}, h2(heading),
                 button({cls("ghost-btn"), on_click([close](ui::Event&) { close(); })}, "Cancel")));
}

}  // namespace

ui::Element AuthModalStandIn(const AuthModalStandInProps& p) { return stand_in("Sign in to " + p.address, p.onclose); }

ui::Element SignInStartModalStandIn(const SignInStartModalStandInProps& p) {
  return stand_in("Sign in with another device", p.onclose);
}

ui::Element QrSignInModalStandIn(const QrSignInModalStandInProps& p) { return stand_in("Complete the sign-in", p.onclose); }

}  // namespace kestrune::components::rail
