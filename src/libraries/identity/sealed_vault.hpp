#pragma once
// The vault as every server of the identity keeps it: sealed under the vault
// key (version byte 1) and written in padded standard Base64. The server
// stores and returns it without being able to read it.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "crypto/secret_box.hpp"
#include "identity/vault_data.hpp"

namespace kestrune::identity {

[[nodiscard]] Result<std::string> seal_vault(const VaultData& vault,
                                             const crypto::secret_box::Key& vault_key);

// None on any failure, without a reason: callers word it for their screen.
[[nodiscard]] std::optional<VaultData> open_vault(std::string_view blob,
                                                  const crypto::secret_box::Key& vault_key);

}  // namespace kestrune::identity
