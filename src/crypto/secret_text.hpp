#pragma once
// Wiping secrets held as text (hex keys, keyring JSON) before their memory
// is handed back, so a released value leaves no key bytes behind.

#include <optional>
#include <string>

namespace kestrune::crypto::secret {

void wipe(std::string& text) noexcept;
void wipe(std::optional<std::string>& text) noexcept;

}  // namespace kestrune::crypto::secret
