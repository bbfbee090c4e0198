#pragma once
// Both sides of handing the identity to a new device.
//   giving device:  SignInRequests (always rendered by the root) shows the
//                   first incoming request; LinkDeviceModal shows a QR code
//                   with a sign-in link. Both let the user pick the code that
//                   the new device shows.
//   new device:     SignInStartModal takes a pasted link (or a server and a
//                   user name); QrSignInModal runs the link and shows the code.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "account/link.hpp"
#include "components/signin/password_form.hpp"
#include "identity/device_link.hpp"
#include "identity/link_request.hpp"
#include "rt/channel.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::signin {

// ---- the giving side's code choice ----

// Where the running giving task takes the user's choice from: the first
// code button or Deny empties it, so only that first choice is sent.
using PickSlot = std::shared_ptr<std::optional<rt::OneshotSender<std::string>>>;

// Hands `code` (a code, or none to refuse) to the giving task; nothing when the slot is empty.
void answer(const PickSlot& pick, std::optional<std::string> code);

// The giving side's step view: done, failed, denied or the code choice;
// none while it connects.
[[nodiscard]] std::optional<ui::Element> give_step(const std::optional<account::LinkStage>& stage,
                                                   bool denied, const PickSlot& pick,
                                                   std::function<void()> deny, std::function<void()> close);

// ---- incoming sign-in requests ----

ui::Element SignInRequests(const state::AppState& state);

struct RequestDialogProps {
  identity::LinkRequest request;
  state::AppState state;
  bool operator==(const RequestDialogProps&) const = default;
};
[[nodiscard]] ui::Element RequestDialog(const RequestDialogProps& props);

// ---- the new device ----

struct SignInStartModalProps {
  ui::Callback<> on_close;
  ui::Callback<std::string, std::string> on_ask;  // server address, user name
  state::AppState state;
  bool operator==(const SignInStartModalProps&) const = default;
};
[[nodiscard]] ui::Element SignInStartModal(const SignInStartModalProps& props);

struct QrSignInModalProps {
  state::AppState state;
  identity::device_link::QrLink link;
  ui::Callback<> on_close;
  SignedIn on_signed_in;
  bool operator==(const QrSignInModalProps&) const = default;
};
[[nodiscard]] ui::Element QrSignInModal(const QrSignInModalProps& props);

// ---- the QR code on the giving device ----

namespace qr_state {
struct Making {
  bool operator==(const Making&) const = default;
};
struct Ready {
  std::string svg, link, server, username;
  bool operator==(const Ready&) const = default;
};
struct Expired {
  bool operator==(const Expired&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
}  // namespace qr_state
using QrState = std::variant<qr_state::Making, qr_state::Ready, qr_state::Expired, qr_state::Failed>;

struct LinkDeviceModalProps {
  state::AppState state;
  ui::Callback<> on_close;
  bool operator==(const LinkDeviceModalProps&) const = default;
};
[[nodiscard]] ui::Element LinkDeviceModal(const LinkDeviceModalProps& props);

struct QrSessionProps {
  ui::Callback<> on_close;
  ui::Callback<> on_new;
  state::AppState state;
  bool operator==(const QrSessionProps&) const = default;
};
[[nodiscard]] ui::Element QrSession(const QrSessionProps& props);

// The server a QR session runs through: the open server when it is an awake
// identity server with a sign-in, else the first such server; its address,
// token and user name.
struct QrServer {
  std::string address, token, username;
};
[[nodiscard]] std::optional<QrServer> choose_qr_server(const state::AppState& state);

}  // namespace kestrune::components::signin
