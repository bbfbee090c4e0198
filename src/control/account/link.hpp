#pragma once
// Handing the identity to a new device through a server's device-link relay
// ("/ws/device-link/{link id}"). Both devices open the relay socket, wait for
// its "ready", run the handshake of identity/link_handshake.hpp, and once the
// user picked the code the new device shows, the giving device sends the
// identity (with its certificate pins) sealed under the session key.
//
//   giving device:  ui::spawn_root(account::give(address, token, link_id, secret, state, stage,
//   std::move(pick)));
//                   ... a code button: pick_sender.send(code); Deny: drop it
//   new device:     auto auth = co_await account::take(address, link_id, secret, state, stage);
//
// Every wait for the relay is limited to 185 seconds; the giving device waits
// for its user as long as it takes. Failures are sentences for the dialogs.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "identity/device_link.hpp"
#include "identity/link_message.hpp"
#include "identity/local.hpp"
#include "json/record.hpp"
#include "models/server_info.hpp"
#include "net/ws_socket.hpp"
#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/reactive.hpp"

namespace kestrune::account {

// ---- what the link dialogs show ----

namespace link_stage {
struct Connecting {
  bool operator==(const Connecting&) const = default;
};
struct Pick {  // giving device: which of three codes the new device shows
  std::string device;
  std::vector<std::string> choices;
  bool operator==(const Pick&) const = default;
};
struct ShowCode {  // new device: the code to pick on the other one
  std::string code;
  bool operator==(const ShowCode&) const = default;
};
struct Finished {
  bool operator==(const Finished&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
}  // namespace link_stage

using LinkStage = std::variant<link_stage::Connecting, link_stage::Pick, link_stage::ShowCode,
                               link_stage::Finished, link_stage::Failed>;
// Owned by the dialog; absent while no link runs.
using StageValue = ui::Signal<std::optional<LinkStage>>;

// ---- what is handed over ----

struct LinkBundle {
  identity::Local local;
  std::map<std::string, std::string> pins;  // address -> pinned certificate fingerprint
  bool operator==(const LinkBundle&) const = default;
};

constexpr auto describe(json::Type<LinkBundle>) {
  return json::record<LinkBundle>("LinkBundle", json::required("local", &LinkBundle::local),
                                  json::with_default("pins", &LinkBundle::pins));
}

// The pins of the identity's servers that are not removed and that this device has pinned.
[[nodiscard]] std::map<std::string, std::string> bundle_pins(const identity::VaultData& vault);

// ---- the device label ----

// "{host} (Linux)", or "A Linux computer" when no host name is known.
[[nodiscard]] std::string this_device();
// The same from its sources: COMPUTERNAME, then /proc/sys/kernel/hostname,
// then /etc/hostname; the first source that gives a text is taken, even when
// it is blank.
[[nodiscard]] std::string device_label(const std::optional<std::string>& env,
                                       const std::optional<std::string>& proc_hostname,
                                       const std::optional<std::string>& etc_hostname);

// ---- the relay socket ----

inline constexpr std::chrono::seconds kRelayWait{185};

struct LinkSocket {
  net::Socket socket;
};

// Connects (the bearer token when given) and waits for the relay's "ready".
// "That sign-in has expired or was already used." (404), "Couldn't reach {}:
// {}", "No device answered in time."
[[nodiscard]] rt::Task<std::expected<LinkSocket, std::string>> link_socket(std::string address,
                                                                           std::optional<std::string> token,
                                                                           std::string link_id);
// One binary message; "The other device went away." when it cannot be sent.
[[nodiscard]] rt::Task<std::expected<void, std::string>> link_send(LinkSocket& socket,
                                                                   const identity::device_link::Msg& msg);
// The next device-link message; text messages and pings are skipped within
// the same 185 s. "The other device sent something unexpected.", "The other
// device went away.", "The other device stopped answering."
[[nodiscard]] rt::Task<std::expected<identity::device_link::Msg, std::string>> link_recv(LinkSocket& socket);

// ---- the giving side ----

// The user's pick: a code, or nothing (Deny, or the dialog went away).
using PickReceiver = rt::OneshotReceiver<std::string>;

// Ends with the stage Finished or Failed.
[[nodiscard]] rt::Task<void> give(std::string address, std::string token, std::string link_id,
                                  std::vector<std::uint8_t> link_secret, state::AppState state,
                                  StageValue stage, PickReceiver pick);

// Tells the new device no, quietly.
[[nodiscard]] rt::Task<void> refuse(std::string address, std::optional<std::string> token,
                                    std::string link_id);

// A sign-in link the giving device shows as a QR code and text.
struct SigninLink {
  std::string text;
  std::string link_id;
  std::array<std::uint8_t, 32> secret{};
  ~SigninLink();
  SigninLink() = default;
  SigninLink(const SigninLink&) = default;
  SigninLink(SigninLink&&) noexcept = default;
  SigninLink& operator=(const SigninLink&) = default;
  SigninLink& operator=(SigninLink&&) noexcept = default;
};

// A server address fit to go into a link: a host name, an IPv4 address or a
// bracketed IPv6 address, with an optional port of 1 to 65535.
[[nodiscard]] bool is_host_port(std::string_view text);

// Opens a link on the server (POST /api/v1/device-link/qr) and builds its
// text: the server's public address when it reports a valid one, and the certificate
// fingerprint this device saw it present. Give it to `give` with its secret.
[[nodiscard]] rt::Task<Result<SigninLink>> open_signin_link(std::string address, std::string token);

// ---- the taking side ----

// The sign-in of the relaying server, or the sentence to show.
[[nodiscard]] rt::Task<std::expected<models::AuthResponse, std::string>> take(
    std::string address, std::string link_id, std::vector<std::uint8_t> link_secret, state::AppState state,
    StageValue stage);

// A sign-in link opened on this device: its fingerprint is pinned for its
// address first (a different pin already there stops it with the pinning
// error), then `take` runs with the link's address, id and secret.
[[nodiscard]] rt::Task<std::expected<models::AuthResponse, std::string>> take_signin_link(
    identity::device_link::QrLink link, state::AppState state, StageValue stage);

}  // namespace kestrune::account
