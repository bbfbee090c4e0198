#pragma once
// The password path of the sign-in window: an account on one server only.
// A Login and a Register tab, the user name and password, the invite code
// when the server asks for one, and one submit button. Before a password goes
// to a server reached without encryption the form shows that, and sends only
// when the user submits again.

#include <string>

#include "models/server_info.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::signin {

// (server address, the server's answer, whether the sign-in used the identity)
using SignedIn = ui::Callback<std::string, models::AuthResponse, bool>;

struct PasswordFormProps {
  std::string address;
  std::string registration_mode;  // "open", "invite" or "closed"
  SignedIn on_signed_in;
  bool operator==(const PasswordFormProps&) const = default;
};

[[nodiscard]] ui::Element PasswordForm(const PasswordFormProps& props);

}  // namespace kestrune::components::signin
