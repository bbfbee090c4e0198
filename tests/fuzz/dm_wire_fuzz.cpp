// Feeds arbitrary bytes to the readers of what a server sends about direct
// messages: one DM socket frame, a history page of sealed envelopes, and the
// opener that every envelope's four texts go through. Besides crashes, hangs
// and leaks, an event that does not read back the same after writing it, an
// envelope a stranger's keyring opens, or a payload sealed here that does not
// open again is a fault.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dm_crypto/keyring.hpp"
#include "dm_crypto/sealed.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "models/dm_envelope.hpp"

namespace {

namespace dm_crypto = kestrune::dm_crypto;
namespace json = kestrune::json;
namespace models = kestrune::models;

void require(bool holds) {
  if (!holds) std::abort();
}

dm_crypto::Keyring fixed_keyring(char digit) {
  return *dm_crypto::Keyring::from_json(R"({"keys":[")" + std::string(64, digit) + R"("]})");
}

const dm_crypto::Keyring& own() {
  static const dm_crypto::Keyring keyring = fixed_keyring('1');
  return keyring;
}
const dm_crypto::Keyring& peer() {
  static const dm_crypto::Keyring keyring = fixed_keyring('2');
  return keyring;
}

void try_open(std::string_view sender, std::string_view recipient, std::string_view nonce,
              std::string_view ciphertext) {
  // Neither fixed key sealed anything the fuzzer wrote: an open would mean a forgery.
  require(!dm_crypto::open(own(), sender, recipient, nonce, ciphertext));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto event = json::from_str<models::DmEvent>(text)) {
    auto again = json::from_str<models::DmEvent>(json::to_string(*event));
    require(again && *again == *event);
    if (auto* message = std::get_if<models::dm_event::DmMessage>(&*event))
      try_open(message->sender_key, message->recipient_key, message->nonce, message->ciphertext);
  }

  if (auto page = json::from_str<std::vector<models::DmEnvelope>>(text))
    for (const models::DmEnvelope& envelope : *page) {
      try_open(envelope.sender_key, envelope.recipient_key, envelope.nonce, envelope.ciphertext);
      for (const models::DmReactionEnvelope& reaction : envelope.reactions)
        try_open(reaction.sender_key, reaction.recipient_key, reaction.nonce, reaction.ciphertext);
    }

  // The raw bytes as a plaintext: sealed to the peer, they open on both sides unchanged.
  const auto peer_key = peer().public_keys().front();
  auto sealed = dm_crypto::seal(own(), peer_key, text);
  require(sealed.has_value());
  require(dm_crypto::open(peer(), sealed->sender_key, sealed->recipient_key, sealed->nonce,
                          sealed->ciphertext) == text);
  require(dm_crypto::open(own(), sealed->sender_key, sealed->recipient_key, sealed->nonce,
                          sealed->ciphertext) == text);
  // And the same bytes read as the four texts of an envelope.
  const std::size_t q = size / 4;
  try_open(text.substr(0, q), text.substr(q, q), text.substr(2 * q, q), text.substr(3 * q));
  return 0;
}
