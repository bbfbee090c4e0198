#pragma once
// The device link's commit-and-reveal handshake. The new device (Taker)
// commits to a fresh X25519 key, the giving device (Giver) answers with its
// own, the new device reveals the key it committed to; both then derive one
// session key and a four-digit code from the shared secret, the link id and
// the sign-in link's secret. The user compares the code on both screens
// before the identity is sealed under the session key and sent.
//
//   new device:    Taker taker{device, secret};  send(taker.hello());
//                  auto [session, reveal] = *taker.on_key(key.pk, link_secret, link_id);  show(session.code);
//   giving device: auto giver = Giver::from_hello(msg);  send(giver->key());
//                  auto session = giver->on_reveal(reveal.pk, link_secret, link_id);
//                  offer(choices(session->code));  send(*session->seal(bundle_json));
//
// Every failure is an absent result; the callers word it. Private keys,
// shared secrets and session keys are wiped when released.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "identity/link_message.hpp"

namespace kestrune::identity::device_link {

using Bytes32 = std::array<std::uint8_t, 32>;

struct Session {
  std::string code;  // four decimal digits, leading zeros kept
  Bytes32 key{};     // seals the bundle

  Session() = default;
  Session(std::string c, const Bytes32& k) : code(std::move(c)), key(k) {}
  Session(const Session&) = default;
  Session(Session&&) noexcept = default;
  Session& operator=(const Session&) = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session();

  // XChaCha20-Poly1305 under `key` with a fresh nonce, no associated data.
  [[nodiscard]] std::optional<Bundle> seal(std::string_view plaintext) const;
  // None for a nonce that is not canonical padded Base64 of 24 bytes, a
  // ciphertext that is not canonical Base64, or one that does not authenticate.
  [[nodiscard]] std::optional<std::string> open(std::string_view nonce, std::string_view ct) const;
};

struct Taker {
  std::string device;  // this device's name as the giving user sees it, already cleaned
  Bytes32 secret{};    // X25519 private key, fresh for every link

  ~Taker();

  // Version 1, the name, and the SHA-256 of the public key.
  [[nodiscard]] Hello hello() const;
  // The session and the Reveal to send; none for a key that is not 32 bytes
  // of hex or gives an all-zero shared secret.
  [[nodiscard]] std::optional<std::pair<Session, Reveal>> on_key(std::string_view pk,
                                                                 std::span<const std::uint8_t> link_secret,
                                                                 std::string_view link_id) const;
};

struct Giver {
  std::string device;  // the hello's name, cleaned: what both sides derive from
  Bytes32 secret{};    // X25519 private key, fresh for every link
  Bytes32 commit{};    // the hello's commitment

  ~Giver();

  // None unless the message is a version-1 Hello whose commitment is 32 bytes of hex.
  [[nodiscard]] static std::optional<Giver> from_hello(const Msg& msg);
  [[nodiscard]] Key key() const;
  // None when the revealed key is not 32 bytes of hex, does not match the
  // commitment, or gives an all-zero shared secret.
  [[nodiscard]] std::optional<Session> on_reveal(std::string_view pk,
                                                 std::span<const std::uint8_t> link_secret,
                                                 std::string_view link_id) const;
};

// The X25519 public key of a private key.
[[nodiscard]] Bytes32 public_key(const Bytes32& secret);

// HKDF-SHA256 with the link salt over the shared secret and the link secret;
// the key and the code are expanded over the transcript of the link id, both
// public keys (giver's first) and the device name, each behind its length.
[[nodiscard]] Session derive(const Bytes32& shared, std::span<const std::uint8_t> link_secret,
                             std::string_view link_id, const Bytes32& giver_pk, const Bytes32& taker_pk,
                             std::string_view device);

// The real code and two other random codes, all different, the real one at a random place.
[[nodiscard]] std::vector<std::string> choices(std::string_view code);

// The link id as both sides feed it to the derivation. Sign-in links carry it
// in lower case while a server may announce it in another case, so both
// sides take its ASCII lower-case form, or their codes would never match.
[[nodiscard]] std::string context_link_id(std::string_view link_id);

}  // namespace kestrune::identity::device_link
