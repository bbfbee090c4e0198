// Feeds arbitrary bytes to the readers of key material held as text: strict
// Base64, 32-byte hex keys, the recovery code and the sealed-vault opener
// (once as a blob, once as the plaintext inside a blob sealed here). Besides
// crashes, hangs and leaks, a reader that accepts a text it would not write
// back the same way is a fault.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "crypto/secret_box.hpp"
#include "identity/recovery.hpp"
#include "identity/sealed_vault.hpp"

namespace {

const kestrune::crypto::secret_box::Key kVaultKey = [] {
  kestrune::crypto::secret_box::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}();

void require(bool holds) {
  if (!holds) std::abort();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace base = kestrune::base;
  namespace identity = kestrune::identity;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Strict Base64 accepts exactly the texts its encoder writes.
  if (auto bytes = base::base64::decode_strict(text)) require(base::base64::encode(*bytes) == text);

  // A hex key is 64 digits of either case and writes back in lower case.
  if (auto key = base::hex::decode32(text)) require(base::hex::encode(*key) == lower(text));

  // The same code typed in another case gives the same keys.
  if (auto keys = identity::recovery_from_code(text)) {
    auto again = identity::recovery_from_code(lower(text));
    require(again && again->vault_key == keys->vault_key &&
            again->signing.public_key() == keys->signing.public_key());
  }

  (void)identity::open_vault(text, kVaultKey);

  // The input as the plaintext of a sealed vault: what opens seals and opens
  // again to the same vault, kept keys of a newer version included.
  const auto sealed = kestrune::crypto::secret_box::seal(1, text, kVaultKey);
  require(sealed.has_value());
  if (auto vault = identity::open_vault(base::base64::encode(*sealed), kVaultKey)) {
    auto blob = identity::seal_vault(*vault, kVaultKey);
    require(blob.has_value());
    auto reopened = identity::open_vault(*blob, kVaultKey);
    require(reopened && *reopened == *vault);
  }
  return 0;
}
