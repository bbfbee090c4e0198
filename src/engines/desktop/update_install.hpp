#pragma once
// Installing a release: the signature and the file are fetched from the
// update server, the signature's trusted comment must name this version and
// platform, the file streams into an exclusively created temporary file
// beside the target and the hash, and only a verified file is renamed over
// the target. Also the environment a restart hands to the new process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/minisign.hpp"
#include "net/http_client.hpp"
#include "rt/task.hpp"

namespace kestrune::desktop::updater {

// A release path relative to the base URL: non-empty pieces of ASCII letters,
// digits and "._-+" between single "/", none of them "." or "..", not
// beginning with "/". Else "refusing manifest path {}".
[[nodiscard]] Result<void> check_release_path(std::string_view url);

// "." + the target's file name + ".update", in the target's directory.
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& target);

// The largest release file taken: several times the program's size, far
// less than what an endless answer would fill the disk with.
inline constexpr std::uint64_t kMaxReleaseBytes = std::uint64_t{1} << 30;

struct Release {
  std::string base_url;
  std::string url;  // relative to base_url
  std::string version;
  std::string platform;
  std::filesystem::path target;
  minisign::PublicKey key;
  std::uint64_t max_bytes = kMaxReleaseBytes;
};

// Downloads, verifies and installs; on failure the target is unchanged and
// the temporary file removed. A file announced or found to be larger than
// `max_bytes` is refused ("the release file is larger than {} bytes"). `progress` gets each new whole
// percentage when the answer announced its length.
[[nodiscard]] rt::Task<Result<void>> download_and_install(const net::HttpClient& client, Release release,
                                                          std::function<void(std::uint8_t)> progress);

// The new process's environment: `current` with KESTRUNE_RESTARTED=1 and,
// when APPDIR is set and not empty, APPDIR, APPIMAGE, ARGV0 and OWD removed
// and every colon-separated entry beginning with the APPDIR text dropped (a
// variable left with no non-empty entry removed).
[[nodiscard]] std::map<std::string, std::string> restart_environment(
    std::map<std::string, std::string> current);

}  // namespace kestrune::desktop::updater
