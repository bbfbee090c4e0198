/*
 * Wrapping a keyring with a key gives none for every input.
 */
#include "dm_crypto/key_backup.hpp"

namespace kestrune::dm_crypto {

std::optional<std::string> wrap_with_key(const Keyring&, const secret_box::Key&) { return std::nullopt; }

}  // namespace kestrune::dm_crypto
