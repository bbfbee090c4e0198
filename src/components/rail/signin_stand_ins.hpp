#pragma once
// Stand-ins for the sign-in dialogs the rail hosts, until the sign-in
// screens land on this branch: each shows its subject and a way to close.
// They take what the real dialogs take, so swapping them is a rename.

#include <optional>
#include <string>

#include "models/server_info.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::rail {

// The result of a sign-in: the address, the server's answer, whether the
// device's identity signed in.
using SignedIn = ui::Callback<std::string, models::AuthResponse, bool>;

struct AuthModalStandInProps {
  state::AppState state;
  std::string address;
  std::optional<std::string> invite;
  std::optional<std::string> username;
  ui::Callback<> onclose;
  SignedIn onsignedin;
  bool operator==(const AuthModalStandInProps&) const = default;
};
[[nodiscard]] ui::Element AuthModalStandIn(const AuthModalStandInProps& props);

struct SignInStartModalStandInProps {
  state::AppState state;
  ui::Callback<> onclose;
  ui::Callback<std::string, std::string> onaskbyname;  // server address, user name
  bool operator==(const SignInStartModalStandInProps&) const = default;
};
[[nodiscard]] ui::Element SignInStartModalStandIn(const SignInStartModalStandInProps& props);

struct QrSignInModalStandInProps {
  state::AppState state;
  ui::Callback<> onclose;
  SignedIn onsignedin;
  bool operator==(const QrSignInModalStandInProps&) const = default;
};
[[nodiscard]] ui::Element QrSignInModalStandIn(const QrSignInModalStandInProps& props);

}  // namespace kestrune::components::rail
