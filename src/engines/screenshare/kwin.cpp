/*
 * Turns KWin's outputs and windows into picker entries and remembers what their ids stand for, so
 * that a capture request carrying just an id can be resolved later. A listing checks availability,
 * opens a session of its own, waits for the compositor's announcements, filters them and stores a
 * target for whatever it offers. Listings and lookups share one process-wide table, guarded by its
 * mutex and published through an atomic pointer. An id therefore resolves only after a listing in
 * this process has offered it.
 */
#include "screenshare/kwin.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/env.hpp"
#include "base/log.hpp"
#include "base/siphash.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::screenshare::kwin {

namespace {

const base::log::Logger kwin_logger("screenshare::kwin");
const base::log::Logger listing_logger("screenshare::capture::platform");

struct RememberedTargets {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, Target> by_id;
};

// Made on the first remember; a lookup before it needs no lock.
std::atomic<RememberedTargets*> g_targets{nullptr};

RememberedTargets& remembered_targets() {
  static RememberedTargets targets;
  // Pairs with the acquire load in target(), so a reader that sees the pointer also sees the
  // constructed table. Later calls store the same address again, which changes nothing.
  g_targets.store(&targets, std::memory_order_release);
  return targets;
}

}  // namespace

std::string debug_text(const Target& target) {
  return (target.kind == Target::Kind::Window ? "Window(" : "Output(") +
         base::unicode::debug_quote(target.name) + ")";
}

// The 0xFF after both parts can't occur in UTF-8 text, so it marks where one ends: "o" with "wx"
// and "ow" with "x" hash different bytes. Changing this layout would change the ids and break
// their match with those of earlier runs.
std::uint64_t source_id(std::string_view prefix, std::string_view name) {
  std::string bytes;
  bytes.reserve(prefix.size() + name.size() + 2);
  bytes.append(prefix).push_back('\xff');
  bytes.append(name).push_back('\xff');
  return base::siphash_1_3(base::SipKey{}, bytes);
}

std::uint64_t remember(std::string_view prefix, std::string_view name, Target target) {
  const std::uint64_t id = source_id(prefix, name);
  auto& targets = remembered_targets();
  std::lock_guard lock(targets.mutex);
  // Listing the same source again overwrites its entry, so repeated listings don't grow the table.
  targets.by_id.insert_or_assign(id, std::move(target));
  return id;
}

std::optional<Target> target(std::uint64_t id) {
  // Null until something is remembered, and then no id can have a target. The result below is a
  // copy, so the caller holds nothing that depends on the lock.
  auto* targets = g_targets.load(std::memory_order_acquire);
  if (!targets) return std::nullopt;
  std::lock_guard lock(targets->mutex);
  auto it = targets->by_id.find(id);
  if (it == targets->by_id.end()) return std::nullopt;
  return it->second;
}

bool probe() {
  if (base::env::disabled("KESTRUNE_KWIN_CAPTURE")) return false;
  auto session = Session::connect();
  // Both globals are needed: one to list windows, the other to capture. The session ends with this
  // function, and listings connect anew.
  const bool usable = session && (*session)->window_management && (*session)->screencast;
  kwin_logger.info("screenshare: KWin direct capture {}",
                   usable ? "available" : "not available — using the portal");
  return usable;
}

bool available() {
  static const bool usable = probe();
  return usable;
}

std::vector<capture::CaptureSource> output_sources(std::span<const OutputInfo> outputs) {
  std::vector<capture::CaptureSource> sources;
  for (const OutputInfo& output : outputs) {
    // The name is what identifies the output for capture, so one without it can't become a target.
    if (output.name.empty()) continue;
    sources.push_back(capture::CaptureSource{
        .label = output.description.empty() ? output.name : output.description,
        .icon = std::nullopt,
        .pid = std::nullopt,
        .id = remember("o", output.name, Target::output(output.name)),
        .kind = static_cast<std::uint8_t>(capture::SourceKind::Screen),
        .flag = false,
    });
  }
  return sources;
}

std::vector<KWinWindow> listable_windows(std::span<const std::string> order,
                                         const std::map<std::string, WindowInfo>& windows,
                                         std::uint32_t own_pid) {
  std::vector<KWinWindow> listed;
  for (const std::string& uuid : order) {
    // `order` may still hold the uuid of a window that has gone from the map; such entries are
    // passed over.
    auto it = windows.find(uuid);
    if (it == windows.end()) continue;
    const WindowInfo& w = it->second;
    // The state is a bit set: 0x1003 has the 0x1000 bit and is left out, 0x0003 is not. Only
    // windows that pass are remembered, and a pid of 0 becomes none.
    if (!w.ready || (w.state & kSkipTaskbar) || w.pid == own_pid || base::unicode::trim(w.title).empty())
      continue;
    listed.push_back(KWinWindow{
        .title = w.title,
        .app_id = w.app_id,
        .pid = w.pid != 0 ? std::optional(w.pid) : std::nullopt,
        .id = remember("w", uuid, Target::window(uuid)),
    });
  }
  return listed;
}

// "steam_app_570" gives "steam_icon_570"; other app ids come back unchanged.
std::string icon_hint(std::string_view app_id) {
  constexpr std::string_view steam = "steam_app_";
  if (app_id.starts_with(steam)) return "steam_icon_" + std::string(app_id.substr(steam.size()));
  return std::string(app_id);
}

capture::CaptureSource window_source(const KWinWindow& window, const IconLookup& icon) {
  std::optional<std::string> found;
  // Calling an empty std::function would throw, so a missing lookup simply means no icon.
  if (!window.app_id.empty() && icon) {
    const std::string hint = icon_hint(window.app_id);
    found = icon(window.app_id, hint);
  }
  return capture::CaptureSource{
      .label = window.title,
      .icon = std::move(found),
      .pid = window.pid,
      .id = window.id,
      .kind = static_cast<std::uint8_t>(capture::SourceKind::Window),
      .flag = false,
  };
}

Result<std::vector<capture::CaptureSource>> list_now(capture::SourceKind kind, const IconLookup& icon) {
  auto session = KESTRUNE_TRY(Session::connect());
  if (kind == capture::SourceKind::Screen) {
    KESTRUNE_TRY(session->roundtrip());
    return output_sources(session->outputs);
  }
  // Windows are announced with the first roundtrip and describe themselves
  // with the next ones; a desktop without windows is not waited for longer.
  for (int i = 0; i < 6; ++i) {
    KESTRUNE_TRY(session->roundtrip());
    const auto& windows = session->windows;
    if (!windows.empty() &&
        std::all_of(windows.begin(), windows.end(), [](const auto& entry) { return entry.second.ready; }))
      break;
  }
  std::vector<capture::CaptureSource> sources;
  for (const KWinWindow& window :
       listable_windows(session->window_order, session->windows, static_cast<std::uint32_t>(::getpid())))
    sources.push_back(window_source(window, icon));
  return sources;
}

std::vector<capture::CaptureSource> list_sources(capture::SourceKind kind, const IconLookup& icon) {
  if (!available()) return {};
  auto sources = list_now(kind, icon);
  // Only this listing is lost: the availability answer stays, and the next call connects again.
  if (!sources) {
    listing_logger.warn("screenshare: listing KWin sources failed: {}", sources.error().message());
    return {};
  }
  // Dereferencing gives an lvalue, so without the move the whole list would be copied.
  return std::move(*sources);
}

}  // namespace kestrune::screenshare::kwin
