#pragma once
// A file path as text to show or log: its bytes, each broken UTF-8 sequence
// replaced, since a path is whatever bytes the file system holds.

#include <filesystem>
#include <string>

#include "base/unicode_text.hpp"

namespace kestrune::components::common {

[[nodiscard]] inline std::string path_text(const std::filesystem::path& path) {
  return base::unicode::replace_invalid(path.native());
}

}  // namespace kestrune::components::common
