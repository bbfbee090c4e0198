// The giving side of the device link: the device that holds the identity.
#include <sodium.h>
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "account/link.hpp"
#include "account/log.hpp"
#include "api/client.hpp"
#include "crypto/secret_text.hpp"
#include "identity/device_link.hpp"
#include "identity/link_handshake.hpp"
#include "json/write.hpp"
#include "state/app_state.hpp"
#include "tls/trust.hpp"

namespace kestrune::account {

namespace {

namespace dl = identity::device_link;

const dl::Msg kRefused = dl::Refused{};

template <class T>
using Outcome = std::expected<T, std::string>;

// The exchange up to the sent bundle's answer; the stage Pick is set on the
// way. A failure is the sentence to show.
rt::Task<Outcome<void>> run_give(const std::string& address, const std::string& token,
                                 const std::string& link_id, const std::vector<std::uint8_t>& link_secret,
                                 const state::AppState& state, const StageValue& stage, PickReceiver& pick) {
  // The reference parameters live in the frame of give, which awaits this task to its end; spawned
  // on its own, it would outlive them.
  if (!state->account.identity.peek())
    co_return std::unexpected(std::string("This device doesn't have a Kestrune ID."));
  // This link hands over the identity as it is now.
  const identity::Local local = *state->account.identity.peek();

  KESTRUNE_CO_TRY(LinkSocket socket, co_await link_socket(address, token, link_id));
  KESTRUNE_CO_TRY(dl::Msg first, co_await link_recv(socket));
  const std::optional<dl::Giver> giver = dl::Giver::from_hello(first);
  if (!giver)
    co_return std::unexpected(std::string("The other device needs updating to the latest Kestrune."));
  const dl::Msg key = giver->key();
  // Our key goes out before the other device's public key is read from its Reveal, so the order of
  // these two messages is fixed.
  KESTRUNE_CO_TRY_VOID(co_await link_send(socket, key));

  KESTRUNE_CO_TRY(dl::Msg answer, co_await link_recv(socket));
  const auto* reveal = std::get_if<dl::Reveal>(&answer);
  if (!reveal) co_return std::unexpected(std::string("The other device sent something unexpected."));
  // The session depends on the revealed key, the link secret and the link id together; without a
  // session the exchange ends before the user is asked anything.
  const std::optional<dl::Session> session =
      giver->on_reveal(reveal->pk, link_secret, dl::context_link_id(link_id));
  if (!session) co_return std::unexpected(std::string("The sign-in was tampered with, so nothing was sent."));

  stage.set(LinkStage(link_stage::Pick{dl::clean_device(giver->device), dl::choices(session->code)}));
  // Waits without a time limit. An empty result means the sender was dropped, which counts as a
  // denial.
  std::optional<std::string> picked = co_await pick.recv();
  if (!picked) {
    (void)co_await link_send(socket, kRefused);
    co_return std::unexpected(std::string("Denied. Nothing was sent."));
  }
  // One wrong pick ends the exchange; there is no second try on this socket.
  if (*picked != session->code) {
    (void)co_await link_send(socket, kRefused);
    co_return std::unexpected(std::string("That wasn't the code on the other device, so nothing was sent."));
  }

  // Built only after the right code was picked. The identity is the copy taken at the start, while
  // the pins are looked up now.
  LinkBundle bundle{local, bundle_pins(local.data)};
  std::string plaintext = json::to_string(bundle);
  std::optional<dl::Bundle> sealed = session->seal(plaintext);
  // Wiped before the result is checked, so the readable identity is cleared from this string when
  // sealing fails too.
  crypto::secret::wipe(plaintext);
  if (!sealed) co_return std::unexpected(std::string("Couldn't encrypt your ID."));
  const dl::Msg bundle_msg = std::move(*sealed);
  KESTRUNE_CO_TRY_VOID(co_await link_send(socket, bundle_msg));

  // The bundle has already left by now, so a failure from here on means unconfirmed, not unsent.
  KESTRUNE_CO_TRY(dl::Msg confirmed, co_await link_recv(socket));
  if (!std::holds_alternative<dl::Done>(confirmed))
    co_return std::unexpected(std::string("The other device didn't confirm."));
  co_return Outcome<void>{};
}

}  // namespace

// Moving a std::array copies its bytes, so a moved-from link still holds the secret until this
// runs; each copy clears its own.
SigninLink::~SigninLink() { sodium_memzero(secret.data(), secret.size()); }

rt::Task<void> give(std::string address, std::string token, std::string link_id,
                    std::vector<std::uint8_t> link_secret, state::AppState state, StageValue stage,
                    PickReceiver pick) {
  auto outcome = co_await run_give(address, token, link_id, link_secret, state, stage, pick);
  // Must follow run_give, which reads the secret when the Reveal arrives; it runs for success and
  // failure alike.
  sodium_memzero(link_secret.data(), link_secret.size());
  if (outcome) {
    logger.info("identity: signed in another device via {}", address);
    stage.set(LinkStage(link_stage::Finished{}));
  } else {
    stage.set(LinkStage(link_stage::Failed{std::move(outcome.error())}));
  }
}

// Joins the relay as give does, so it too waits for "ready" before it can answer; failures are
// dropped.
rt::Task<void> refuse(std::string address, std::optional<std::string> token, std::string link_id) {
  auto socket = co_await link_socket(std::move(address), std::move(token), std::move(link_id));
  if (!socket) co_return;
  (void)co_await link_send(*socket, kRefused);
  (void)co_await socket->socket.send_close();
}

// Splits off the port, then checks the host label by label. IPv4 addresses go through the same
// label rules as names, and nothing is resolved.
bool is_host_port(std::string_view text) {
  auto digits = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The shortest accepted bracket is "[::]", with the closing bracket at index 3; "[]" and "[a]"
    // are refused.
    if (close == std::string_view::npos || close < 3) return false;
    const std::string_view inner = text.substr(1, close - 1);
    if (!std::all_of(inner.begin(), inner.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return false;
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    host = {};
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    // Splits at the last colon: "example.com:8443" gives "example.com" and "8443". A bare "::1"
    // leaves ":" as host, which the label check refuses.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (!port.empty()) {
    // The five-digit limit comes before stoi so that it cannot overflow: "99999" converts and then
    // fails the range check.
    if (!digits(port) || port.size() > 5) return false;
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return false;
  }
  if (text.front() == '[') return true;
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  // The "<=" lets a trailing dot be seen: for "a." start becomes 2, equal to the size, and the
  // empty label is refused.
  while (start <= host.size()) {
    const auto dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // 63 characters per label, like 253 for the whole name above, are the DNS limits.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

rt::Task<Result<SigninLink>> open_signin_link(std::string address, std::string token) {
  const api::Api api{address, token};
  KESTRUNE_CO_TRY(std::string link_id, co_await api.device_link_qr());
  SigninLink link;
  link.link_id = std::move(link_id);
  // The secret is made here and goes into the link text; neither API call in this function is
  // given it.
  randombytes_buf(link.secret.data(), link.secret.size());
  std::string shown = address;
  // A failed settings request is not an error: the link then shows the address this device uses.
  auto info = co_await api.get_server_info();
  // The settings answer is unauthenticated: only a plain host[:port] goes into the link.
  if (info && info->public_address && is_host_port(*info->public_address)) shown = *info->public_address;
  // The fingerprint is looked up under the address contacted here, even when the link shows the
  // public one.
  link.text = dl::signin_link(shown, link.link_id, link.secret, tls::presented_fingerprint(address));
  co_return link;
}

}  // namespace kestrune::account
