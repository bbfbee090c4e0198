#pragma once
// KWin direct capture on KDE Plasma: the picker lists KWin's outputs and
// windows, and the chosen one is captured through KWin's own screencast
// protocol instead of the desktop portal's dialog.
//
//   picker (pool thread):  auto sources = kwin::list_sources(SourceKind::Window, resolve_icon);
//   capture entry:         if (auto t = kwin::target(request.kwin_target)) {
//                            auto stream = KESTRUNE_TRY(kwin::start_stream(*t, true));
//                            // capture stream.node_id from PipeWire; closing stream.stop ends it
//                          }
//
// A source id stays the same across listings and runs while the output keeps
// its name or the window its uuid; an id this process never listed has no
// target, and the caller uses the portal. Every wait on the compositor gives
// up after kWaylandWait (kwin_session.hpp) and fails like a refusal.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "screenshare/capture.hpp"
#include "screenshare/kwin_session.hpp"

namespace kestrune::screenshare::kwin {

// What a listed source id stands for.
struct Target {
  enum class Kind : std::uint8_t { Window, Output };
  Kind kind = Kind::Output;
  std::string name;  // the window's uuid, or the output's connector name

  [[nodiscard]] static Target window(std::string uuid) { return {Kind::Window, std::move(uuid)}; }
  [[nodiscard]] static Target output(std::string name) { return {Kind::Output, std::move(name)}; }
  bool operator==(const Target&) const = default;
};

// For logs: Window("…") or Output("…"), the text quoted with backslash escapes.
[[nodiscard]] std::string debug_text(const Target& target);

// ---- Source ids and the remembered targets (process-wide, they only grow)

// SipHash-1-3 under the zero key of the prefix, 0xFF, the name, 0xFF. The
// prefix is "o" for an output (by name) and "w" for a window (by uuid).
[[nodiscard]] std::uint64_t source_id(std::string_view prefix, std::string_view name);
// Stores the target under its id (replacing an earlier one) and returns the id.
std::uint64_t remember(std::string_view prefix, std::string_view name, Target target);
// The target remembered under the id, if any.
[[nodiscard]] std::optional<Target> target(std::uint64_t id);

// ---- Availability

// Whether KWin direct capture is usable: probed on the first call of the
// process (other callers wait for it), then the same answer until restart.
[[nodiscard]] bool available();
// The probe itself: off when KESTRUNE_KWIN_CAPTURE is exactly "0" (nothing is
// connected or logged); else a compositor offering both KDE globals. Logs
// its answer.
[[nodiscard]] bool probe();

// ---- Listing, for the picker; it never fails, a failure lists nothing

// A window's icon: `name` and `hint` as the icon lookup takes them, a data
// URI or nothing.
using IconLookup =
    std::function<std::optional<std::string>(std::string_view name, std::optional<std::string_view> hint)>;

// The outputs or the windows KWin can capture, each remembered under its id
// (the capture module's list_sources passes the application icon lookup):
// outputs in announcement order, windows in the order of their announcements.
// Nothing when KWin capture is not available or the listing fails (a warning).
[[nodiscard]] std::vector<capture::CaptureSource> list_sources(capture::SourceKind kind,
                                                               const IconLookup& icon);

// The listing's steps, also run on their own.

// The same listing without the availability check.
[[nodiscard]] Result<std::vector<capture::CaptureSource>> list_now(capture::SourceKind kind,
                                                                   const IconLookup& icon);

// One window that may be listed.
struct KWinWindow {
  std::string title;  // as received, not trimmed
  std::string app_id;
  std::optional<std::uint32_t> pid;  // none when never reported
  std::uint64_t id = 0;
  bool operator==(const KWinWindow&) const = default;
};

// The outputs that have a name, remembered, as picker entries.
[[nodiscard]] std::vector<capture::CaptureSource> output_sources(std::span<const OutputInfo> outputs);
// The windows of `order` worth offering, remembered: still mapped, their
// initial state in, not skipping the taskbar, not our own process's, with a
// title that is not blank.
[[nodiscard]] std::vector<KWinWindow> listable_windows(std::span<const std::string> order,
                                                       const std::map<std::string, WindowInfo>& windows,
                                                       std::uint32_t own_pid);
// The icon name to look up for an app id: Steam games' ids name their icons
// "steam_icon_" + the game's number.
[[nodiscard]] std::string icon_hint(std::string_view app_id);
[[nodiscard]] capture::CaptureSource window_source(const KWinWindow& window, const IconLookup& icon);

// The window-management state bit of windows kept off the taskbar.
inline constexpr std::uint32_t kSkipTaskbar = 0x1000;

// ---- Screencast streams

// A running KWin stream: its PipeWire node, and the write end of a pipe that
// the stream's thread watches. Closing `stop` ends the stream.
struct Stream {
  base::UniqueFd stop;
  std::uint32_t node_id = 0;
};

// Asks KWin for a stream of the target, with the pointer drawn into the
// frames or not, and waits for KWin's answer. Each stream has its own
// "kwin-screencast" thread and connection, which live until `stop` is closed
// or KWin ends the stream. Errors: "KWin refused the screencast: …" (with
// the connection's error, a missing protocol, a vanished output, KWin's own
// text, or no answer in time), "KWin screencast thread exited",
// "spawning kwin-screencast thread: …" or a pipe's system error.
[[nodiscard]] Result<Stream> start_stream(const Target& target, bool pointer);

}  // namespace kestrune::screenshare::kwin
