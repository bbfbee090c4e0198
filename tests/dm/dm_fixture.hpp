#pragma once
// An AppState signed in as "me" on servers "a" and "b", with keyrings of
// fixed secrets named by letters, peers to place on a server and sealed
// envelopes between them.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dm/sealing.hpp"
#include "dm_crypto/keyring.hpp"
#include "json/write.hpp"
#include "models/dm_envelope.hpp"
#include "state/state_fixture.hpp"
#include "support/played_sounds.hpp"

namespace kestrune::testing {

// The secret named by a letter: the letter's byte 32 times, as hex.
inline std::string secret_hex(char name) {
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += fmt::format("{:02x}", static_cast<unsigned char>(name));
  return hex;
}

// The keyring of the named secrets, in order ("CA": C seals, A is older).
inline dm_crypto::Keyring keyring_of(std::string_view names) {
  nlohmann::json keys = nlohmann::json::array();
  for (char name : names) keys.push_back(secret_hex(name));
  return dm_crypto::Keyring::from_json(nlohmann::json{{"keys", keys}}.dump()).value();
}

inline std::string public_of(char name) { return keyring_of(std::string(1, name)).public_keys().front(); }

inline state::DmPeer dm_peer(std::string id, std::optional<char> key, bool avatar = false) {
  std::string name = "name-" + id;
  return state::DmPeer{std::move(id), std::move(name), key ? std::optional(public_of(*key)) : std::nullopt,
                       avatar};
}

// An envelope on a server, sealed by `sealer` (a letter) to the public key of `to_key`.
inline models::DmEnvelope sealed_envelope(std::string id, std::string sender_id, std::string recipient_id,
                                          char sealer, char to_key, const std::string& text, std::int64_t ts,
                                          std::string created_at = "2026-12-16 09:00:00") {
  auto sealed = dm_crypto::seal(keyring_of(std::string(1, sealer)), public_of(to_key),
                                json::to_string(dm::Payload{text, ts}));
  models::DmEnvelope e;
  e.id = std::move(id);
  e.sender_id = std::move(sender_id);
  e.recipient_id = std::move(recipient_id);
  e.sender_key = sealed->sender_key;
  e.recipient_key = sealed->recipient_key;
  e.nonce = sealed->nonce;
  e.ciphertext = sealed->ciphertext;
  e.created_at = std::move(created_at);
  return e;
}

// A reaction set of `user_id` on message `message_id`, sealed by `sealer` to `to_key`.
inline models::DmReactionEnvelope sealed_reaction(std::string user_id, const std::string& message_id,
                                                  std::vector<std::string> emoji, char sealer, char to_key) {
  auto sealed = dm_crypto::seal(keyring_of(std::string(1, sealer)), public_of(to_key),
                                json::to_string(dm::ReactionPayload{message_id, std::move(emoji)}));
  return {std::move(user_id), sealed->sender_key, sealed->recipient_key, sealed->nonce, sealed->ciphertext};
}

// 2026-12-16 09:00:00 UTC in milliseconds.
inline constexpr std::int64_t kNineOClock = 1797411600000;

class DmTest : public StateTest {
 protected:
  DmTest() { sign_in_two_servers(); }
  // Announced messages ask for a sound: record it rather than open the
  // machine's audio output from a thread that may outlive the test.
  PlayedSounds quiet_{s};
  void keys(std::string_view names) { s->dm.keyring.set(keyring_of(names)); }
  void place(const std::string& address, std::vector<state::DmPeer> peers) {
    s->dm.peers.update([&](auto& by_server) { by_server.insert_or_assign(address, std::move(peers)); });
  }
  void load_history(const std::string& key, std::vector<state::DmMsg> list = {}) {
    s->dm.messages.update([&](auto& messages) { messages.insert_or_assign(key, std::move(list)); });
  }
  [[nodiscard]] const std::vector<state::DmMsg>& history(const std::string& key) const {
    return s->dm.messages.peek().at(key);
  }
};

}  // namespace kestrune::testing
