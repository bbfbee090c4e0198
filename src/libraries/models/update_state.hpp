#pragma once
// The self-updater's outcome as the screens show it: a known newer release
// and the outcome of the latest check.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace kestrune::models::updater {

// A known newer release: Available (not installed: `installed` false) or
// Ready (installed over this copy at `program_path`, applies on restart).
struct UpdateState {
  std::string version;  // the newer version offered or installed
  bool installed = false;
  std::optional<std::string> program_path;  // what to start after an install
  std::optional<std::string> error;
  bool operator==(const UpdateState&) const = default;

  [[nodiscard]] static UpdateState available(std::string version) {
    return {std::move(version), false, {}, {}};
  }
  [[nodiscard]] static UpdateState ready(std::string version, const std::filesystem::path& path) {
    return {std::move(version), true, path.string(), {}};
  }
};

// The outcome of the latest check.
struct CheckStatus {
  enum class Kind : std::uint8_t { Idle, Checking, UpToDate, Downloading, Failed };
  Kind kind = Kind::Idle;
  std::string version;                  // Downloading
  std::optional<std::uint8_t> percent;  // Downloading: none until the first report
  std::string message;                  // Failed: shown unchanged

  static const CheckStatus Idle;
  static const CheckStatus Checking;
  static const CheckStatus UpToDate;
  [[nodiscard]] static CheckStatus downloading(std::string version, std::optional<std::uint8_t> percent) {
    return {Kind::Downloading, std::move(version), percent, {}};
  }
  [[nodiscard]] static CheckStatus failed(std::string message) {
    return {Kind::Failed, {}, {}, std::move(message)};
  }
  bool operator==(const CheckStatus&) const = default;
};
inline const CheckStatus CheckStatus::Idle{};
inline const CheckStatus CheckStatus::Checking{CheckStatus::Kind::Checking, {}, {}, {}};
inline const CheckStatus CheckStatus::UpToDate{CheckStatus::Kind::UpToDate, {}, {}, {}};

}  // namespace kestrune::models::updater
