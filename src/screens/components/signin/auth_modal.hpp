#pragma once
// The sign-in window: signs this device in to one server. A header with the
// server's icon, name and address, and one of seven views: join with the
// identity on this device (or claim an account with a code), create an
// identity and keep its recovery code, restore it from the code, ask another
// device by user name, or use a password account on this server only.
//
//   ui::component(AuthModal, AuthModalProps{state, address, invite, std::nullopt, on_close, on_signed_in})

#include <optional>
#include <string>
#include <variant>

#include "components/signin/password_form.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::signin {

namespace auth_modal {
struct Start {
  bool operator==(const Start&) const = default;
};
struct Create {
  bool operator==(const Create&) const = default;
};
struct RecoveryCode {
  std::string code;
  bool operator==(const RecoveryCode&) const = default;
};
struct Restore {
  bool operator==(const Restore&) const = default;
};
struct AskDevice {
  bool operator==(const AskDevice&) const = default;
};
struct Claim {
  bool operator==(const Claim&) const = default;
};
struct Password {
  bool operator==(const Password&) const = default;
};
using View = std::variant<Start, Create, RecoveryCode, Restore, AskDevice, Claim, Password>;
}  // namespace auth_modal

struct AuthModalProps {
  state::AppState state;
  std::string address;
  std::optional<std::string> invite_code;  // from a join link
  std::optional<std::string> username;     // handed over by the sign-in start dialog
  ui::Callback<> on_close;
  SignedIn on_signed_in;
  bool operator==(const AuthModalProps&) const = default;
};

[[nodiscard]] ui::Element AuthModal(const AuthModalProps& props);

// The first character of a server name as its icon shows it: upper case,
// every character of its upper-case form.
[[nodiscard]] std::string icon_letter(const std::string& name);

}  // namespace kestrune::components::signin
