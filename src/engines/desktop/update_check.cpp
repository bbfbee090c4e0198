/*
 * Looks for a newer release on a timer, after a wake or on request, and installs it where this
 * build and machine allow. check_loop() decides when to look and publishes the outcome through the
 * link; check() fetches the manifest, compares versions and either reports the release or
 * downloads it. The loop keeps the version whose install last failed and lends it to check(), so
 * the same download is not repeated every hour. make_loop() has to come first, since it creates
 * the queue that request_check() sends into.
 */
#include "desktop/update_check.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/update_install.hpp"
#include "json/read.hpp"
#include "json/record.hpp"
#include "net/http_await.hpp"
#include "net/io.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"

#ifndef KESTRUNE_UPDATE_BASE_URL
// The manifest's file name is appended to this as it stands, so a replacement has to end with a
// slash.
#define KESTRUNE_UPDATE_BASE_URL "https://updates.kestrune.app/"
#endif
#ifndef KESTRUNE_UPDATE_PUBLIC_KEY
#define KESTRUNE_UPDATE_PUBLIC_KEY ""
#endif

namespace kestrune::desktop::updater {

using models::updater::CheckStatus;
using models::updater::UpdateState;

// These descriptions tell the JSON reader which members to fill. They stand outside the unnamed
// namespace, beside the types they describe, so that the reader can find them by
// argument-dependent lookup.
constexpr auto describe(json::Type<Artifact>) {
  return json::record<Artifact>("Artifact", json::required("url", &Artifact::url));
}
constexpr auto describe(json::Type<Manifest>) {
  return json::record<Manifest>("Manifest", json::required("version", &Manifest::version),
                                json::required("platforms", &Manifest::platforms));
}

namespace {

const base::log::Logger logger("updater");

using namespace std::chrono_literals;
// The wait before the first check, between later ones, and after a wake. The interval is counted
// from the end of a check, so a long download pushes the next one back.
constexpr auto kFirstDelay = 15s;
constexpr auto kInterval = 3600s;
constexpr auto kAfterWake = 15s;
// The manifest is a few lines; a body far larger is no manifest.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// The file an update replaces and the key under which the manifest lists its download.
struct Target {
  std::filesystem::path path;
  std::string platform;
};

std::optional<Target> choose_target() {
  // The AppImage runtime sets this to the image file itself. It is tried first because
  // /proc/self/exe would then name the program inside the mounted image, which is not the file to
  // replace.
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage && *appimage) return Target{appimage, platform_key(true)};
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return Target{self, platform_key(false)};
}

// The update server's failure in words of ours, for the statuses and the
// network's faults; the error's own text (an address, a library's wording)
// stays in the log. None for the other kinds.
std::optional<std::string> network_reason(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::timed_out:
      return "the update server took too long to answer.";
    case ErrorKind::unreachable:
      return "the update server can't be reached. Check your connection.";
    case ErrorKind::http_status:
      // The order runs from the widest class to the rest: 503 is a server problem, 404 means no
      // release information, and 403 falls through to a refusal.
      if (error.code() >= 500) return "the update server ran into a problem. Try again later.";
      if (error.code() == 404) return "the update server has no release information.";
      return "the update server refused the request.";
    default:
      return std::nullopt;
  }
}

// A failed check: beyond the network, an answer that did not read as a
// manifest; what this machine could not do in the system's words.
std::string check_reason(const Error& error) {
  if (auto reason = network_reason(error)) return *reason;
  if (error.is(ErrorKind::system) || error.is(ErrorKind::unavailable)) return error.message();
  return "the update server's answer couldn't be read.";
}

rt::Task<Result<Manifest>> fetch_manifest(const net::HttpClient& client, const Settings& settings) {
  net::HttpRequest request;
  request.url = settings.base_url + "latest.json";
  logger.info("update check: asking {}", request.url);
  request.headers.emplace_back("User-Agent", fmt::format("Kestrune/{}", settings.running_version));
  KESTRUNE_CO_TRY(auto answer, co_await net::send(client, std::move(request)));
  // The status is tested before the body is read, so an error page is reported by its status and
  // not as a bad manifest.
  if (auto error = net::status_error(answer.status(), answer.url())) co_return std::unexpected(*error);
  auto body = co_await net::read_all(answer, kMaxManifestBytes);
  if (!body) co_return fail(fmt::format("bad {}: {}", "latest.json", body.error().message()));
  auto manifest = read_manifest(*body);
  if (!manifest) co_return fail(fmt::format("bad {}: {}", "latest.json", manifest.error().message()));
  co_return std::move(*manifest);
}

}  // namespace

Settings Settings::built_in() {
  return Settings{KESTRUNE_UPDATE_BASE_URL, KESTRUNE_UPDATE_PUBLIC_KEY, KESTRUNE_VERSION};
}

void request_check() { (void)CHECK_NOW.send(std::monostate{}); }

Result<Manifest> read_manifest(std::string_view text) {
  auto m = json::from_str<Manifest>(text);
  if (!m) return fail(m.error().message());
  return std::move(*m);
}

std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
  text = base::unicode::trim(text);
  std::array<std::uint64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    // The first two parts must be followed by a dot and the last must not; either mismatch ends
    // the parse.
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    std::string_view part = text.substr(0, dot);
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return out;
}

bool is_newer(std::string_view latest, std::string_view running) {
  const auto a = parse_version(latest), b = parse_version(running);
  // Arrays compare part by part as numbers, so 1.10.0 is newer than 1.9.3, which a text comparison
  // would get wrong. If either side does not parse the answer is false, and no update is offered
  // on the strength of it.
  return a && b && *a > *b;
}

// Gives, for example, "linux-x86_64-appimage" or "linux-aarch64". The text has to match a key of
// the manifest's platforms exactly; without a match check() reports the release but does not
// install it.
std::string platform_key(bool appimage) {
#if defined(__x86_64__)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#else
  constexpr std::string_view arch = "unknown";
#endif
  return fmt::format("linux-{}{}", arch, appimage ? "-appimage" : "");
}

std::optional<minisign::PublicKey> public_key(const Settings& settings) {
  // A build without a key reports newer releases and installs none.
  if (settings.public_key.empty()) return std::nullopt;
  auto key = minisign::decode_public_key(settings.public_key);
  // A key that does not decode counts as no key: the fault is logged and new releases are still
  // reported.
  if (!key) {
    logger.warn("bad update public key: {}", key.error().message());
    return std::nullopt;
  }
  return *key;
}

// Returns the update state to publish, or none to leave the present one alone, together with the
// status to show. The reference to failed is held across the awaits, so it must outlive this task;
// check_loop() keeps it in its own frame and awaits the result there.
rt::Task<std::pair<std::optional<UpdateState>, CheckStatus>> check(std::optional<std::string>& failed,
                                                                   Link link, Settings settings) {
  net::HttpClient client(net::io_executor());
  auto manifest = co_await fetch_manifest(client, settings);
  if (!manifest) {
    logger.warn("update check: {}", manifest.error().message());
    co_return std::pair{std::nullopt, CheckStatus::failed(fmt::format("Couldn't check for updates: {}",
                                                                      check_reason(manifest.error())))};
  }
  // Trimmed once here, so that the comparison with failed, the messages and the published state
  // use the same text.
  const std::string version(base::unicode::trim(manifest->version));
  if (!is_newer(version, settings.running_version)) co_return std::pair{std::nullopt, CheckStatus::UpToDate};
  // Installed and waiting for the restart: that release is the one to beat,
  // so neither it nor an older one (however well signed) is put over it.
  if (auto current = link.update_state();
      current && current->installed && !is_newer(version, current->version))
    co_return std::pair{current, CheckStatus::Idle};
  // The answer for each case below that knows of a newer release but does not try to install it.
  const auto available = std::pair{std::optional(UpdateState::available(version)), CheckStatus::Idle};
  // An install of this version has already failed. If 1.5.0 failed, hourly checks keep reporting
  // it without a download, while 1.5.1 is tried at once.
  if (failed == version) co_return available;
  const auto target = choose_target();
  const auto key = public_key(settings);
  if (!target || !key) co_return available;
  const auto artefact = manifest->platforms.find(target->platform);
  if (artefact == manifest->platforms.end()) co_return available;

  logger.info("downloading Kestrune {} ({})", version, target->platform);
  // No percentage yet: the status changes before the first progress report arrives.
  link.set_status(CheckStatus::downloading(version, std::nullopt));
  // Named locals, not temporaries inside the co_await: g++ 12 destroys those twice.
  Release release{settings.base_url, artefact->second.url, version, target->platform, target->path, *key};
  // Holds its own copies of the setter and the version, so it does not depend on this frame's
  // locals.
  std::function<void(std::uint8_t)> progress = [set = link.set_status, version](std::uint8_t percent) {
    set(CheckStatus::downloading(version, percent));
  };
  auto installed = co_await download_and_install(client, std::move(release), std::move(progress));
  if (installed) {
    logger.info("Kestrune {} installed; applies on restart", version);
    co_return std::pair{std::optional(UpdateState::ready(version, target->path)), CheckStatus::Idle};
  }
  logger.warn("update to {} failed: {}", version, installed.error().message());
  // Remembered for the checks that follow. The release stays available in the returned state while
  // the status carries the reason for the failure.
  failed = version;
  co_return std::pair{std::optional(UpdateState::available(version)),
                      CheckStatus::failed(fmt::format(
                          "Updating to {} failed: {}", version,
                          network_reason(installed.error()).value_or(installed.error().message())))};
}

rt::Task<void> check_loop(Link link, rt::Receiver<std::monostate> requests,
                          rt::WatchReceiver<std::uint64_t> wakes, Settings settings) {
  std::optional<std::string> failed;
  // Each pass of the loop waits this long, so every continue below must leave the value it wants
  // for the next wait.
  rt::Duration delay = kFirstDelay;
  bool wakes_open = true;
  for (;;) {
    bool manual = false;
    if (wakes_open) {
      auto first = co_await rt::select(rt::sleep(delay), requests.recv(), wakes.changed());
      if (first.index() == 2) {
        if (std::get<2>(first)) {
          // A wake drops what was left of the wait and starts a short one, which leaves the
          // machine time to get its network back. Another wake within those 15 seconds starts them
          // again.
          delay = kAfterWake;
          continue;
        }
        wakes_open = false;  // no wakes any more: wait for the rest alone
        continue;
      }
      if (first.index() == 1) {
        // The request queue has closed, so the loop ends.
        if (!std::get<1>(first)) co_return;
        manual = true;
      }
    } else {
      auto first = co_await rt::select(rt::sleep(delay), requests.recv());
      if (first.index() == 1) {
        if (!std::get<1>(first)) co_return;
        manual = true;
      }
    }
    // Requests that piled up are answered by the one check that follows. One that arrives during
    // that check stays queued and starts another straight after it.
    while (requests.try_recv()) {
    }
    delay = kInterval;
    // Someone asked for this check, so a version that failed before may be tried again. Timed
    // checks keep the memory.
    if (manual) failed.reset();
    link.set_status(CheckStatus::Checking);
    auto [state, status] = co_await check(failed, link, settings);
    link.set_status(status);
    // Only a changed state is published. An hourly check that finds the same release again
    // therefore leaves the dismissal in place, and a check without a state, after a failure or
    // when up to date, keeps the earlier one.
    if (state && link.update_state() != state) {
      link.set_update_state(*state);
      link.clear_dismissed();
    }
  }
}

std::optional<rt::Task<void>> make_loop(Link link, rt::WatchReceiver<std::uint64_t> wakes,
                                        Settings settings) {
  auto [tx, rx] = rt::unbounded<std::monostate>();
  // The slot takes one sender for the life of the program. A second call gets none and starts no
  // loop, so two loops never check side by side.
  if (!CHECK_NOW.set_once(std::move(tx))) return std::nullopt;
  return check_loop(std::move(link), std::move(rx), std::move(wakes), std::move(settings));
}

}  // namespace kestrune::desktop::updater
