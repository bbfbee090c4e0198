#pragma once
// What the updater reports to the screens. The update check, download and
// install come with the desktop integration.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::desktop::updater {

struct UpdateState {
  std::string version;                      // the newer version offered or installed
  bool installed = false;
  std::optional<std::string> program_path;  // what to start after an install
  std::optional<std::string> error;
  bool operator==(const UpdateState&) const = default;
};

enum class CheckStatus : std::uint8_t { Idle, Checking, UpToDate, Failed };

}  // namespace kestrune::desktop::updater
