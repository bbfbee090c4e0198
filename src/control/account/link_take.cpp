// The taking side of the device link: the new device.
#include <sodium.h>

#include <fmt/format.h>

#include "account/dm_keys.hpp"
#include "account/link.hpp"
#include "account/log.hpp"
#include "account/login.hpp"
#include "account/profile.hpp"
#include "account/server_list.hpp"
#include "api/client.hpp"
#include "crypto/secret_text.hpp"
#include "identity/device_link.hpp"
#include "identity/link_handshake.hpp"
#include "json/read.hpp"
#include "state/app_state.hpp"
#include "tls/trust.hpp"

namespace kestrune::account {

namespace {

namespace dl = identity::device_link;

constexpr const char* kTakerHasIdentity = "This device already has a Kestrune ID.";
constexpr const char* kUnexpected = "The other device sent something unexpected.";
constexpr const char* kTurnedDown = "The other device turned it down.";

// Up to the checked bundle and the Done sent: nothing is stored here.
rt::Task<std::expected<LinkBundle, std::string>> receive_bundle(const std::string& address,
                                                                const std::string& link_id,
                                                                const std::vector<std::uint8_t>& link_secret,
                                                                const StageValue& stage) {
  // The socket comes back only once the relay has said "ready", so the hello below isn't sent
  // before then.
  KESTRUNE_CO_TRY(LinkSocket socket, co_await link_socket(address, std::nullopt, link_id));
  dl::Taker taker{dl::clean_device(this_device()), {}};
  // The secret is filled before the first call on the taker, so that hello() and on_key() work
  // from the same value.
  randombytes_buf(taker.secret.data(), taker.secret.size());
  const dl::Msg hello = taker.hello();
  KESTRUNE_CO_TRY_VOID(co_await link_send(socket, hello));

  KESTRUNE_CO_TRY(dl::Msg answer, co_await link_recv(socket));
  // A refusal is a valid answer with its own message; any other type than Key at this point is a
  // protocol error. The same pair of tests follows for the bundle.
  if (std::holds_alternative<dl::Refused>(answer)) co_return std::unexpected(std::string(kTurnedDown));
  // Points into answer, which therefore has to stay alive and unchanged until on_key has run.
  const auto* key = std::get_if<dl::Key>(&answer);
  if (!key) co_return std::unexpected(std::string(kUnexpected));
  // Combines the other device's key with the secret from the link and this link's id. The result
  // is a pair: the session that later opens the bundle, and the reveal message owed to the other
  // device.
  auto keyed = taker.on_key(key->pk, link_secret, dl::context_link_id(link_id));
  if (!keyed) co_return std::unexpected(std::string("The other device's key didn't check out."));
  const dl::Session session = std::move(keyed->first);
  const dl::Msg reveal = std::move(keyed->second);
  // The reveal goes out before the code is shown, so a failed send ends the exchange without
  // putting a code on the screen.
  KESTRUNE_CO_TRY_VOID(co_await link_send(socket, reveal));
  stage.set(LinkStage(link_stage::ShowCode{session.code}));

  KESTRUNE_CO_TRY(dl::Msg sealed, co_await link_recv(socket));
  if (std::holds_alternative<dl::Refused>(sealed)) co_return std::unexpected(std::string(kTurnedDown));
  const auto* bundle = std::get_if<dl::Bundle>(&sealed);
  if (!bundle) co_return std::unexpected(std::string(kUnexpected));
  // None means the ciphertext didn't open under this session's key; nothing of it is parsed then.
  std::optional<std::string> plaintext = session.open(bundle->nonce, bundle->ct);
  if (!plaintext) co_return std::unexpected(std::string("The sign-in was tampered with, so it was refused."));
  auto read = json::from_str<LinkBundle>(*plaintext);
  // Wiped before the parse result is looked at, so the decrypted text is cleared on the failing
  // path as well.
  crypto::secret::wipe(plaintext);
  if (!read) co_return std::unexpected(std::string(kUnexpected));
  // Well-formed JSON is not enough: the account key and the vault key must both be obtainable from
  // it. Otherwise an identity would be stored with which login_key in login.cpp could not sign in.
  if (!read->local.data.account() || !read->local.vault_key_bytes())
    co_return std::unexpected(std::string("The other device sent a damaged ID."));
  // Before anything is stored, so that the giving device can finish.
  const dl::Msg done = dl::Done{};
  (void)co_await link_send(socket, done);
  // The result of sending Done is ignored: the bundle has passed its checks by now and is used
  // even if the other device has gone.
  co_return std::move(*read);
}

}  // namespace

rt::Task<std::expected<models::AuthResponse, std::string>> take(std::string address, std::string link_id,
                                                                std::vector<std::uint8_t> link_secret,
                                                                state::AppState state, StageValue stage) {
  // Checked before any network traffic, and again after the exchange, because the waits in between
  // leave room for another flow to set an identity.
  if (state->account.identity.peek()) co_return std::unexpected(std::string(kTakerHasIdentity));
  stage.set(LinkStage(link_stage::Connecting{}));
  const api::Api api = api::Api::create(address);
  // An unreachable server is reported here, before the link itself is opened.
  auto probe = co_await api.health();
  if (!probe) co_return std::unexpected(fmt::format("Can't reach {}: {}", address, probe.error().message()));

  auto received = co_await receive_bundle(address, link_id, link_secret, stage);
  // Comes before the result is checked, so the secret is cleared after a failed exchange too.
  sodium_memzero(link_secret.data(), link_secret.size());
  if (!received) co_return std::unexpected(std::move(received.error()));
  LinkBundle bundle = std::move(*received);

  // An identity made or restored here meanwhile is never written over.
  if (state->account.identity.peek()) co_return std::unexpected(std::string(kTakerHasIdentity));
  for (const auto& [pinned_address, fingerprint] : bundle.pins) {
    // A pin that can't be taken is logged and skipped; one conflicting certificate doesn't stop
    // the identity from being set up.
    if (auto pinned = tls::pin_if_unknown(pinned_address, fingerprint); !pinned)
      logger.warn("identity: {}: not taking the other device's certificate: {}", pinned_address,
                  pinned.error().message());
  }
  // Saving has to come first, because the next line moves bundle.local into the state.
  identity::save(bundle.local);
  state->account.identity.set(std::move(bundle.local));
  adopt_vault_dm_keys(state);

  // No username is passed, so join can only log in, not register: a server without an account for
  // this key answers 404 and that becomes the error below.
  auto joined = co_await join(state, address, std::nullopt, std::nullopt, std::nullopt);
  apply_servers(state, joined ? std::optional<std::string>(address) : std::nullopt);
  seed_profile(state);
  // Set even when the join failed, since the identity is in place by now; the caller learns of the
  // failed sign-in from the returned error.
  stage.set(LinkStage(link_stage::Finished{}));
  if (!joined)
    co_return std::unexpected(fmt::format("Your Kestrune ID is set up, but signing in to {} failed: {}",
                                          address, joined.error().message));
  co_return std::move(*joined);
}

rt::Task<std::expected<models::AuthResponse, std::string>> take_signin_link(
    identity::device_link::QrLink link, state::AppState state, StageValue stage) {
  if (link.fingerprint) {
    // Pinned before take makes its first connection to the address. Unlike the pins inside a
    // bundle, a failure here ends the sign-in.
    auto pinned = tls::pin_if_unknown(link.address, *link.fingerprint);
    if (!pinned) co_return std::unexpected(pinned.error().message());
  }
  // take needs a vector that it can own and wipe, so the bytes are copied and the link's own copy
  // is cleared straight away.
  std::vector<std::uint8_t> secret(link.secret.begin(), link.secret.end());
  sodium_memzero(link.secret.data(), link.secret.size());
  auto taken =
      co_await take(link.address, link.link_id, std::move(secret), std::move(state), std::move(stage));
  co_return taken;
}

}  // namespace kestrune::account
