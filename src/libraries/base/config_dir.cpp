/*
 * Derives the path from the environment alone, the explicit variable winning outright.
 */
#include "base/config_dir.hpp"

#include <cstdlib>
#include <string_view>

#include "base/unicode_text.hpp"

namespace kestrune::base {

std::filesystem::path config_dir() {
  if (const char* explicit_dir = std::getenv("KESTRUNE_CONFIG_DIR"))
    return std::filesystem::path(explicit_dir);
  const char* home = std::getenv("HOME");
  // HOME=/home/ann gives /home/ann/.config/kestrune; the "." fallback is relative to the working
  // directory.
  std::filesystem::path base =
      home != nullptr && base::unicode::is_utf8(home) ? std::filesystem::path(home) : ".";
  return base / ".config/kestrune";
}

}  // namespace kestrune::base
