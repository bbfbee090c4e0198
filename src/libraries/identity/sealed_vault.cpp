#include "identity/sealed_vault.hpp"

#include "base/base64.hpp"
#include "crypto/secret_text.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace kestrune::identity {

namespace {

constexpr std::uint8_t kSealedVaultVersion = 1;

}  // namespace

Result<std::string> seal_vault(const VaultData& vault, const crypto::secret_box::Key& vault_key) {
  // The plaintext holds the identity's secret seed: wiped as soon as it is sealed.
  std::string plaintext = json::to_string(vault);
  std::optional<std::string> sealed = crypto::secret_box::seal(kSealedVaultVersion, plaintext, vault_key);
  crypto::secret::wipe(plaintext);
  if (!sealed) return fail("vault sealing failed");
  return base::base64::encode(*sealed);
}

std::optional<VaultData> open_vault(std::string_view blob, const crypto::secret_box::Key& vault_key) {
  std::optional<std::string> sealed = base::base64::decode_strict(blob);
  if (!sealed) return std::nullopt;
  std::optional<std::string> plaintext = crypto::secret_box::open(kSealedVaultVersion, *sealed, vault_key);
  if (!plaintext) return std::nullopt;
  // The reader allows only JSON white space after the value.
  json::Result<VaultData> vault = json::from_str<VaultData>(*plaintext);
  crypto::secret::wipe(plaintext);
  if (!vault) return std::nullopt;
  return std::move(*vault);
}

}  // namespace kestrune::identity
