#pragma once
// The self-updater as the screens see it: the state of a newer release, the
// outcome of the latest check, the manual-check queue and the restart. The
// check loop is in update_check.hpp, the installation in update_install.hpp.
//
// Start-up (the root component, first render, UI thread):
//   updater::start(state, session::wake::wakes().subscribe());
// A manual check: updater::request_check(). Applying a Ready release:
//   if (auto error = updater::restart(*state->desktop.update_state.peek()->program_path)) show(*error);
//
// Kept free of heavy headers: the application state includes it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "desktop/slots.hpp"
#include "rt/channel.hpp"

namespace kestrune::state {
class AppState;
}

namespace kestrune::desktop::updater {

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

// Where releases come from and the key that signs them. The built-in values
// are build settings (KESTRUNE_UPDATE_BASE_URL, KESTRUNE_UPDATE_PUBLIC_KEY).
struct Settings {
  std::string base_url;    // HTTPS, ending in "/"
  std::string public_key;  // minisign public key, base64 (56 characters)
  std::string running_version;
  [[nodiscard]] static Settings built_in();
};

// The manual-check queue; start() fills it once per process.
inline SenderSlot<std::monostate> CHECK_NOW;
// Asks the check loop for a check now; nothing happens before start().
void request_check();

// Starts the check loop once per process (a later call starts nothing). The
// loop writes update_state, update_dismissed and update_check_status.
// Defined with the state (state/desktop_links.cpp).
void start(const state::AppState& state, rt::WatchReceiver<std::uint64_t> wakes,
           Settings settings = Settings::built_in());

// Starts `program` in place of this process (KESTRUNE_RESTARTED=1, the
// AppImage's variables cleaned), writes the pending preferences and exits
// with 0. Returns only when the new process could not be started, with the
// text to show.
[[nodiscard]] std::string restart(const std::filesystem::path& program);

}  // namespace kestrune::desktop::updater
