// Feeds arbitrary bytes to the minisign readers, as an update server could
// send them: the signature file and the public key's text. A signature that
// reads is also run through the verifier, which must refuse it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace minisign = kestrune::desktop::minisign;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)minisign::decode_public_key(text);
  auto signature = minisign::decode_signature(text);
  if (!signature) return 0;
  minisign::PublicKey key;  // the all-zero key: no input can carry a valid signature for it
  key.key_id = signature->key_id;
  auto verifier = minisign::Verifier::start(key, *signature);
  if (!verifier) return 0;
  verifier->update(text);
  if (verifier->finish()) std::abort();
  return 0;
}
