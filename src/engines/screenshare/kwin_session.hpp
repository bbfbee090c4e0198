#pragma once
// A small blocking Wayland client for KWin direct capture, apart from the
// native video windows' own windowing. A session is one connection with its
// own event queue and the three globals KWin capture needs: the outputs
// (wl_output 4, for their names), KDE's window management and KDE's
// screencast. The events of those objects fill the session's fields; nothing
// happens between calls, as the session has no thread, timer or task.
//
//   auto session = KESTRUNE_TRY(kwin::Session::connect());  // binds the globals
//   KESTRUNE_TRY(session->roundtrip());                     // outputs' names, window announcements
//
// A session belongs to the thread that connected it. Every wait on the
// compositor, the connect included, gives up after kWaylandWait: a compositor
// that stops answering must not hold a pool thread or the encode thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"

struct wl_display;
struct wl_event_queue;
struct wl_proxy;
struct wl_registry;
struct wl_output;
struct org_kde_plasma_window_management;
struct zkde_screencast_unstable_v1;

namespace kestrune::screenshare::kwin {

using Clock = std::chrono::steady_clock;

// How long any one wait on the compositor may last.
inline constexpr std::chrono::seconds kWaylandWait{5};

// The highest versions bound: the newest this client was written for. The
// installed protocol files may be older, and then their versions cap these.
inline constexpr std::uint32_t kWindowManagementVersion = 18;
inline constexpr std::uint32_t kScreencastVersion = 4;
// Outputs are bound at exactly this version, the first with a name event.
inline constexpr std::uint32_t kOutputVersion = 4;

struct OutputInfo {
  std::string name;         // the connector name ("DP-1"); empty until its event
  std::string description;  // human readable; empty until its event
  wl_output* output = nullptr;
};

struct WindowInfo {
  std::string title;
  std::string app_id;
  std::uint32_t pid = 0;    // 0 until reported
  std::uint32_t state = 0;  // the window management's state bits
  bool ready = false;       // the initial state has arrived
  bool operator==(const WindowInfo&) const = default;
};

// The last event of a screencast stream.
struct StreamCreated {
  std::uint32_t node = 0;  // the PipeWire node that carries the frames
};
struct StreamFailed {
  std::string error;
};
struct StreamClosed {};
using StreamStatus = std::variant<StreamCreated, StreamFailed, StreamClosed>;

// The bind version for a global: the advertised one capped by ours and by the
// installed protocol file's; 0 means not to bind.
[[nodiscard]] constexpr std::uint32_t bind_version(std::uint32_t advertised, std::uint32_t cap,
                                                   std::uint32_t installed) {
  std::uint32_t v = advertised < cap ? advertised : cap;
  return v < installed ? v : installed;
}

class Session {
 public:
  // Connects to the compositor the environment names (WAYLAND_SOCKET, else
  // WAYLAND_DISPLAY, absolute or under XDG_RUNTIME_DIR; no default name, so a
  // session without Wayland fails here), binds the globals in one roundtrip.
  [[nodiscard]] static Result<std::unique_ptr<Session>> connect(Clock::duration limit = kWaylandWait);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();  // closes the connection; the compositor releases what was bound

  // wl_display.sync, dispatching every event into the session until its done.
  [[nodiscard]] Result<void> roundtrip(Clock::duration limit = kWaylandWait);
  // Reads and dispatches events until `done()` holds; a time-out error when
  // it does not within `limit`.
  [[nodiscard]] Result<void> dispatch_until(const std::function<bool()>& done, Clock::duration limit);

  // The uuid of every window announced, in order; never shortened.
  std::vector<std::string> window_order;
  // One record per bound output, in the registry's order.
  std::vector<OutputInfo> outputs;
  std::optional<StreamStatus> stream_status;
  // The windows announced and not unmapped since, by uuid.
  std::map<std::string, WindowInfo> windows;
  org_kde_plasma_window_management* window_management = nullptr;
  zkde_screencast_unstable_v1* screencast = nullptr;

  [[nodiscard]] wl_display* display() const { return display_; }
  [[nodiscard]] wl_event_queue* queue() const { return queue_; }
  // The error of a failed read, dispatch or flush, from the connection's state.
  [[nodiscard]] Error connection_error() const;

  struct Listeners;

 private:
  Session() = default;
  // A bound object and the data its events carry: a window's uuid, an
  // output's position in `outputs`.
  struct Tagged {
    Session* session = nullptr;
    std::string uuid;
    std::size_t position = 0;
    wl_proxy* proxy = nullptr;
  };
  Tagged& tag(wl_proxy* proxy);
  void on_global(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
  void on_window_with_uuid(const char* uuid);

  wl_display* display_ = nullptr;
  wl_event_queue* queue_ = nullptr;
  wl_proxy* display_wrapper_ = nullptr;  // the display's requests, on our queue
  wl_registry* registry_ = nullptr;
  std::vector<std::unique_ptr<Tagged>> tagged_;
};

}  // namespace kestrune::screenshare::kwin
