// Feeds arbitrary bytes to the device-link message reader, as a peer on the
// relay could send them. Besides crashes, hangs and leaks, a message that
// reads but does not write back to something that reads as the same message
// is a fault; so is a Hello the giving side takes whose commitment it could
// not have decoded.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "identity/device_link.hpp"
#include "identity/link_handshake.hpp"
#include "identity/link_message.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dl = kestrune::identity::device_link;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const auto msg = dl::decode(payload);
  if (!msg) return 0;
  const auto again = dl::decode(dl::encode(*msg));
  require(again && *again == *msg);

  if (auto giver = dl::Giver::from_hello(*msg)) {
    require(std::get<dl::Hello>(*msg).v == 1 && std::get<dl::Hello>(*msg).commit.size() == 64);
    require(dl::wire_device(giver->device) == giver->device);
  }
  // Whatever the peer's key text, the handshake answers without failing hard.
  const dl::Taker taker{"fuzz", {}};
  if (const auto* key = std::get_if<dl::Key>(&*msg)) (void)taker.on_key(key->pk, {}, "id");
  if (const auto* bundle = std::get_if<dl::Bundle>(&*msg))
    (void)dl::Session("0000", {}).open(bundle->nonce, bundle->ct);
  return 0;
}
