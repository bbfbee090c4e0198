/*
 * Gives an empty code and no recovery keys, whatever text is passed in.
 */
#include "identity/recovery.hpp"

namespace kestrune::identity {

RecoveryKeys::~RecoveryKeys() = default;
std::string new_recovery_code() { return {}; }
std::optional<RecoveryKeys> recovery_from_code(std::string_view) { return std::nullopt; }

}  // namespace kestrune::identity
