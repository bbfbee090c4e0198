#include "crypto/secret_text.hpp"

#include <sodium.h>

namespace kestrune::crypto::secret {

void wipe(std::string& text) noexcept {
  // The whole buffer, so bytes past a shorter later value go too.
  sodium_memzero(text.data(), text.capacity());
  text.clear();
}

void wipe(std::optional<std::string>& text) noexcept {
  if (text) wipe(*text);
}

}  // namespace kestrune::crypto::secret
