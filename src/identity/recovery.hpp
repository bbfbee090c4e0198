#pragma once
// The recovery code: the one secret a user keeps to get the identity back.
// Shown as six groups of five Crockford Base32 characters; typed back with
// any spacing, case and look-alike letters. Two keys are derived from it.

#include <optional>
#include <string>
#include <string_view>

#include "identity/key.hpp"
#include "crypto/secret_box.hpp"

namespace kestrune::identity {

struct RecoveryKeys {
  Key signing;                 // registered with the identity's servers
  crypto::secret_box::Key vault_key;   // seals the vault and the DM key backup
  ~RecoveryKeys();
};

// A new code, "XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX".
[[nodiscard]] std::string new_recovery_code();

// The keys of a typed code, or none when the text is not a recovery code.
[[nodiscard]] std::optional<RecoveryKeys> recovery_from_code(std::string_view typed);

}  // namespace kestrune::identity
