#include "config_dir.hpp"

#include <unicode/utf8.h>

#include <cstdlib>
#include <string_view>

namespace kestrune::api {

namespace {

bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path config_dir() {
  if (const char* explicit_dir = std::getenv("KESTRUNE_CONFIG_DIR")) return std::filesystem::path(explicit_dir);
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home != nullptr && is_utf8(home) ? std::filesystem::path(home) : ".";
  return base / ".config/kestrune";
}

}  // namespace kestrune::api
