#include "identity/sealed_vault.hpp"

#include "base64.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "secret_text.hpp"

namespace kestrune::identity {

namespace {

constexpr std::uint8_t kSealedVaultVersion = 1;

}  // namespace

Result<std::string> seal_vault(const VaultData& vault, const secret_box::Key& vault_key) {
  // The plaintext holds the identity's secret seed: wiped as soon as it is sealed.
  std::string plaintext = json::to_string(vault);
  std::optional<std::string> sealed = secret_box::seal(kSealedVaultVersion, plaintext, vault_key);
  secret::wipe(plaintext);
  if (!sealed) return fail("vault sealing failed");
  return base64::encode(*sealed);
}

std::optional<VaultData> open_vault(std::string_view blob, const secret_box::Key& vault_key) {
  std::optional<std::string> sealed = base64::decode_strict(blob);
  if (!sealed) return std::nullopt;
  std::optional<std::string> plaintext = secret_box::open(kSealedVaultVersion, *sealed, vault_key);
  if (!plaintext) return std::nullopt;
  // The reader allows only JSON white space after the value.
  json::Result<VaultData> vault = json::from_str<VaultData>(*plaintext);
  secret::wipe(plaintext);
  if (!vault) return std::nullopt;
  return std::move(*vault);
}

}  // namespace kestrune::identity
