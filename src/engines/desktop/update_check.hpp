#pragma once
// The update check: the manifest "latest.json", the version rule, the choice
// of what to install and where, one check, and the loop that checks 15 s
// after start, hourly after that, at once on request and 15 s after a wake.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "desktop/minisign.hpp"
#include "desktop/updater.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"

namespace kestrune::desktop::updater {

struct Artifact {
  std::string url;
};
struct Manifest {
  std::string version;
  std::map<std::string, Artifact> platforms;
};

// The manifest's text; errors are the reader's.
[[nodiscard]] Result<Manifest> read_manifest(std::string_view text);

// (major, minor, patch) of "1.0.18" (surrounding white space allowed, a "+"
// before a number allowed), else none.
[[nodiscard]] std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text);
[[nodiscard]] bool is_newer(std::string_view latest, std::string_view running);

// "linux-x86_64", with "-appimage" when running as an AppImage.
[[nodiscard]] std::string platform_key(bool appimage);

// The built-in key decoded; none without a key, and a bad key is logged
// ("bad update public key: {}"). Without a key nothing is ever installed.
[[nodiscard]] std::optional<minisign::PublicKey> public_key(const Settings& settings);

// The three signals the loop writes, as the state hands them down (UI thread).
struct Link {
  std::function<std::optional<models::updater::UpdateState>()> update_state;
  std::function<void(models::updater::UpdateState)> set_update_state;
  std::function<void()> clear_dismissed;
  std::function<void(models::updater::CheckStatus)> set_status;
};

// One check. `failed` is the version whose last installation failed.
[[nodiscard]] rt::Task<std::pair<std::optional<models::updater::UpdateState>, models::updater::CheckStatus>>
check(std::optional<std::string>& failed, Link link, Settings settings);

// The loop; runs until its requests queue is closed.
[[nodiscard]] rt::Task<void> check_loop(Link link, rt::Receiver<std::monostate> requests,
                                        rt::WatchReceiver<std::uint64_t> wakes, Settings settings);

// Sets CHECK_NOW and gives the loop, or none when an earlier call did.
[[nodiscard]] std::optional<rt::Task<void>> make_loop(Link link, rt::WatchReceiver<std::uint64_t> wakes,
                                                      Settings settings);

}  // namespace kestrune::desktop::updater
