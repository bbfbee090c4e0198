#pragma once
// The recovery code: the one secret a user keeps to get the identity back.
// Shown as six groups of five Crockford Base32 characters; typed back with
// any spacing, case and look-alike letters. Two keys are derived from it.

#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret_box.hpp"
#include "identity/key.hpp"

namespace kestrune::identity {

struct RecoveryKeys {
  Key signing;                        // registered with the identity's servers
  crypto::secret_box::Key vault_key;  // seals the vault and the DM key backup
  ~RecoveryKeys();
};

// A new identity's code while it waits for the user to confirm they kept it:
// the one copy on this device, in memory only, wiped when released.
struct UnconfirmedCode {
  std::string text;
  UnconfirmedCode() = default;
  explicit UnconfirmedCode(std::string code) : text(std::move(code)) {}
  UnconfirmedCode(const UnconfirmedCode&) = default;
  UnconfirmedCode(UnconfirmedCode&&) noexcept = default;
  UnconfirmedCode& operator=(const UnconfirmedCode&) = default;
  UnconfirmedCode& operator=(UnconfirmedCode&&) noexcept = default;
  ~UnconfirmedCode();
  bool operator==(const UnconfirmedCode&) const = default;
};

// A new code, "XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX".
[[nodiscard]] std::string new_recovery_code();

// The keys of a typed code, or none when the text is not a recovery code.
[[nodiscard]] std::optional<RecoveryKeys> recovery_from_code(std::string_view typed);

}  // namespace kestrune::identity
