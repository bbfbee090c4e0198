#pragma once
// The one directory that holds every file the client keeps between runs.

#include <filesystem>

namespace kestrune::base {

// KESTRUNE_CONFIG_DIR when set (taken unchanged, even empty or not UTF-8),
// else ".config/kestrune" under HOME, or under "." when HOME is unset or not
// UTF-8. Computed afresh on each call; creates nothing and never fails.
[[nodiscard]] std::filesystem::path config_dir();

}  // namespace kestrune::base
