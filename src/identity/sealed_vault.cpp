#include "identity/sealed_vault.hpp"

namespace kestrune::identity {

Result<std::string> seal_vault(const VaultData&, const secret_box::Key&) { return fail("not built"); }
std::optional<VaultData> open_vault(std::string_view, const secret_box::Key&) { return std::nullopt; }

}  // namespace kestrune::identity
