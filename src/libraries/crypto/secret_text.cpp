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

void wipe(void* bytes, std::size_t size) noexcept {
  if (bytes != nullptr) sodium_memzero(bytes, size);
}

}  // namespace kestrune::crypto::secret
