/*
 * Opens a Wayland connection with bounded waits and turns the compositor's events into plain
 * fields of a session. Connecting finds a socket, hands it to libwayland, puts all objects on a
 * private queue and runs one roundtrip, in which the registry handler binds the globals. The
 * static listeners then route events back through a data pointer: the session itself, or a small
 * tagged record that says which output or window is meant. Handlers run only inside the dispatch
 * loop, on the calling thread, so the fields need no lock. Names and windows arrive after the
 * binds, so a caller needs another roundtrip before reading them.
 */
#include "screenshare/kwin_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <wayland-client.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/env.hpp"
#include "base/unicode_text.hpp"
#include "base/unique_fd.hpp"
#include "plasma-window-management-client-protocol.h"
#include "zkde-screencast-unstable-v1-client-protocol.h"

namespace kestrune::screenshare::kwin {

namespace {

// Another program's text as we keep it: broken UTF-8 replaced, null as empty.
std::string wayland_text(const char* raw) {
  return raw ? base::unicode::replace_invalid(raw) : std::string();
}

// Whole seconds print as seconds and the rest as milliseconds: 5000 ms gives "5 s", 1500 ms gives
// "1500 ms". Anything finer than a millisecond is cut off.
std::string describe_wait(Clock::duration limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} ms", ms);
}

// The descriptor that WAYLAND_SOCKET hands over is one connection: the first
// session takes it, and closes it with it. A later session must not take the
// same number again, which by then may belong to some other file.
std::atomic<bool> g_wayland_socket_taken{false};

// Has three outcomes: nothing when the variable is unset or already used, so the caller goes on to
// WAYLAND_DISPLAY; an error when the value is unusable; or the descriptor, now owned by the
// caller.
std::optional<Result<base::UniqueFd>> take_wayland_socket() {
  const auto value = base::env::get("WAYLAND_SOCKET");
  if (!value || g_wayland_socket_taken.load()) return std::nullopt;
  int fd = -1;
  // The whole value must be a number: "7" passes, "7x" stops before the end and "-1" parses but is
  // negative. The fstat then rejects a number that is not open or is not a socket, before anything
  // takes ownership of it.
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), fd);
  struct stat st {};
  if (ec != std::errc() || end != value->data() + value->size() || fd < 0 || ::fstat(fd, &st) != 0 ||
      !S_ISSOCK(st.st_mode))
    return fail(fmt::format("WAYLAND_SOCKET \"{}\" is not a connected socket", *value));
  // Claimed only after the checks, so a bad value keeps failing for later sessions too. Of two
  // threads that both passed the load above, the exchange lets one win and sends the other to
  // WAYLAND_DISPLAY. The descriptor came through an exec, so close-on-exec is set here to keep it
  // from child processes.
  if (g_wayland_socket_taken.exchange(true)) return std::nullopt;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return base::UniqueFd(fd);
}

Result<base::UniqueFd> connect_wayland_socket(Clock::duration limit) {
  // An error is returned here as well: a set but unusable WAYLAND_SOCKET does not fall back to
  // WAYLAND_DISPLAY.
  if (auto handed = take_wayland_socket()) return std::move(*handed);
  const auto display = base::env::get("WAYLAND_DISPLAY");
  if (!display || display->empty()) return fail("cannot connect to Wayland: WAYLAND_DISPLAY is not set");
  std::string path = *display;
  // A relative name is placed in the runtime directory: "wayland-0" with "/run/user/1000" becomes
  // "/run/user/1000/wayland-0". An absolute one needs no XDG_RUNTIME_DIR at all. The emptiness
  // check above is what makes front() valid.
  if (path.front() != '/') {
    const auto runtime = base::env::get("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return fail("cannot connect to Wayland: XDG_RUNTIME_DIR is not set");
    path = *runtime + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, as one byte must stay for the terminating zero. That zero comes
  // from the value-initialised address, since the copy below brings none.
  if (path.size() >= sizeof(address.sun_path))
    return fail(fmt::format("cannot connect to Wayland: the socket path {} is too long", path));
  std::memcpy(address.sun_path, path.data(), path.size());

  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(Error::system(errno, "cannot connect to Wayland: "));
  // A compositor whose listen queue is full leaves a blocking connect waiting;
  // the send time-out bounds that wait.
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  // The limit is split into whole seconds and the remainder: 1500 ms is 1500000 µs, so 1 s and
  // 500000 µs.
  timeval tv{.tv_sec = static_cast<time_t>(usec / 1000000),
             .tv_usec = static_cast<suseconds_t>(usec % 1000000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  // A signal can interrupt the connect before it succeeds, which is no failure of the compositor,
  // so it is tried again.
  do rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // An expired send time-out shows up as one of these codes, not as ETIMEDOUT, so they are
    // translated into the time-out error.
    if (errno == EAGAIN || errno == EINPROGRESS)
      return fail(Error::timed_out(
          fmt::format("cannot connect to Wayland at {}: no answer within {}", path, describe_wait(limit))));
    return fail(Error::system(errno, fmt::format("cannot connect to Wayland at {}: ", path)));
  }
  // A zero time-out means no limit: the bound was for the connect alone and must not stay on the
  // socket that libwayland will write to.
  tv = {};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// Args is deduced from the listener field it is assigned to, so one template fits the unused
// events whatever their signature. They cannot be left null, because libwayland aborts the process
// when an event arrives without a handler.
template <class... Args>
void ignore_event(void*, Args...) {}

}  // namespace

// The listeners of every object a session binds. Their data is the session
// itself, or the tag of an output or a window.
struct Session::Listeners {
  static constexpr wl_registry_listener registry{
      .global =
          [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
             std::uint32_t version) {
            static_cast<Session*>(data)->on_global(registry, name, interface, version);
          },
      .global_remove = &ignore_event,
  };

  // Goes by position and not by pointer, because `outputs` may move its elements when a further
  // output is bound. Null when the position lies past the end, and the handlers then drop the
  // event.
  static OutputInfo* output_of(void* data) {
    auto* tag = static_cast<Tagged*>(data);
    auto& outputs = tag->session->outputs;
    return tag->position < outputs.size() ? &outputs[tag->position] : nullptr;
  }
  static constexpr wl_output_listener output{
      .geometry = &ignore_event,
      .mode = &ignore_event,
      .done = &ignore_event,
      .scale = &ignore_event,
      .name =
          [](void* data, wl_output*, const char* name) {
            if (auto* info = output_of(data)) info->name = wayland_text(name);
          },
      .description =
          [](void* data, wl_output*, const char* description) {
            if (auto* info = output_of(data)) info->description = wayland_text(description);
          },
  };

  static constexpr org_kde_plasma_window_management_listener window_management{
      .show_desktop_changed = &ignore_event,
      .window = &ignore_event,
      .stacking_order_changed = &ignore_event,
      .stacking_order_uuid_changed = &ignore_event,
      .window_with_uuid = [](void* data, org_kde_plasma_window_management*, std::uint32_t,
                             const char* uuid) { static_cast<Session*>(data)->on_window_with_uuid(uuid); },
  };

  // Looks the record up anew for each event. After an unmap the uuid is no longer in the map, so a
  // late title or state event finds null and is dropped, not written to a dead record.
  static WindowInfo* window_of(void* data) {
    auto* tag = static_cast<Tagged*>(data);
    auto& windows = tag->session->windows;
    auto it = windows.find(tag->uuid);
    return it == windows.end() ? nullptr : &it->second;
  }
  static constexpr org_kde_plasma_window_listener window{
      .title_changed =
          [](void* data, org_kde_plasma_window*, const char* title) {
            if (auto* w = window_of(data)) w->title = wayland_text(title);
          },
      .app_id_changed =
          [](void* data, org_kde_plasma_window*, const char* app_id) {
            if (auto* w = window_of(data)) w->app_id = wayland_text(app_id);
          },
      .state_changed =
          [](void* data, org_kde_plasma_window*, std::uint32_t flags) {
            if (auto* w = window_of(data)) w->state = flags;
          },
      .virtual_desktop_changed = &ignore_event,
      .themed_icon_name_changed = &ignore_event,
      .unmapped =
          [](void* data, org_kde_plasma_window*) {
            auto* tag = static_cast<Tagged*>(data);
            // Only the record goes. The tag and its proxy stay in `tagged_` until the session
            // ends, so the data pointer remains valid for later events, and `window_order` keeps
            // the uuid.
            tag->session->windows.erase(tag->uuid);
          },
      .initial_state =
          [](void* data, org_kde_plasma_window*) {
            if (auto* w = window_of(data)) w->ready = true;
          },
      .parent_window = &ignore_event,
      .geometry = &ignore_event,
      .icon_changed = &ignore_event,
      .pid_changed =
          [](void* data, org_kde_plasma_window*, std::uint32_t pid) {
            if (auto* w = window_of(data)) w->pid = pid;
          },
      .virtual_desktop_entered = &ignore_event,
      .virtual_desktop_left = &ignore_event,
      .application_menu = &ignore_event,
      .activity_entered = &ignore_event,
      .activity_left = &ignore_event,
      .resource_name_changed = &ignore_event,
  };

  // The data is the address of the waiting roundtrip's local flag, so the callback must not
  // outlive that call.
  static constexpr wl_callback_listener sync_done{
      .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
  };
};

// From the moment the session exists, an early return runs its destructor, which tests each
// pointer and so copes with a half-built session.
Result<std::unique_ptr<Session>> Session::connect(Clock::duration limit) {
  auto fd = KESTRUNE_TRY(connect_wayland_socket(limit));
  std::unique_ptr<Session> session(new Session());
  // The display takes the descriptor, and closes it also when it fails.
  session->display_ = wl_display_connect_to_fd(fd.release());
  if (!session->display_) return fail(Error::system(errno, "cannot connect to Wayland: "));
  // Objects made through the wrapper start out on this queue. Assigning the queue to an object
  // after creating it would leave a gap in which its first events could land on the default queue,
  // which is not dispatched here.
  session->queue_ = wl_display_create_queue(session->display_);
  session->display_wrapper_ = static_cast<wl_proxy*>(wl_proxy_create_wrapper(session->display_));
  if (!session->queue_ || !session->display_wrapper_) return fail("cannot connect to Wayland: out of memory");
  wl_proxy_set_queue(session->display_wrapper_, session->queue_);
  session->registry_ = wl_display_get_registry(reinterpret_cast<wl_display*>(session->display_wrapper_));
  if (!session->registry_) return fail(session->connection_error());
  wl_registry_add_listener(session->registry_, &Listeners::registry, session.get());
  // The registry announces its globals before this sync is done, so they are bound on return. The
  // bind requests themselves may still be unsent then; the next roundtrip flushes them and
  // collects the answers.
  KESTRUNE_TRY(session->roundtrip(limit));
  return session;
}

// Proxies go before the queue they are attached to, and the queue before the display. Objects a
// caller created through `screencast` are not tracked here: their owner must destroy them before
// the session goes.
Session::~Session() {
  // Client-side records only: no request is sent, the disconnect releases
  // everything on the compositor's side.
  for (auto& tag : tagged_)
    if (tag->proxy) wl_proxy_destroy(tag->proxy);
  if (window_management) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(window_management));
  if (screencast) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(screencast));
  if (registry_) wl_registry_destroy(registry_);
  if (display_wrapper_) wl_proxy_wrapper_destroy(display_wrapper_);
  if (queue_) wl_event_queue_destroy(queue_);
  if (display_) wl_display_disconnect(display_);
}

// Each tag is its own allocation, so the reference returned here, which listeners keep as their
// data, stays valid while the vector grows.
Session::Tagged& Session::tag(wl_proxy* proxy) {
  auto& tag = *tagged_.emplace_back(std::make_unique<Tagged>());
  tag.session = this;
  tag.proxy = proxy;
  return tag;
}

void Session::on_global(wl_registry* registry, std::uint32_t name, const char* interface_name,
                        std::uint32_t version) {
  const std::string_view interface = interface_name ? interface_name : "";
  if (interface == wl_output_interface.name) {
    // Older outputs have no name event, so they could never be matched to a target.
    if (version < kOutputVersion || std::uint32_t(wl_output_interface.version) < kOutputVersion) return;
    auto* output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, kOutputVersion));
    if (!output) return;
    Tagged& t = tag(reinterpret_cast<wl_proxy*>(output));
    // Taken before the push, so it is the index the new record gets: 0 for the first output, 1 for
    // the second.
    t.position = outputs.size();
    outputs.push_back(OutputInfo{.output = output});
    wl_output_add_listener(output, &Listeners::output, &t);
  } else if (interface == zkde_screencast_unstable_v1_interface.name) {
    // The lowest of the three wins: advertised 5 with our cap of 4 and an installed file at 3
    // binds version 3.
    const auto v = bind_version(version, kScreencastVersion, zkde_screencast_unstable_v1_interface.version);
    if (v == 0) return;
    // If the global is announced again, the newer one replaces the older, whose client-side record
    // would otherwise leak.
    if (screencast) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(screencast));
    screencast = static_cast<zkde_screencast_unstable_v1*>(
        wl_registry_bind(registry, name, &zkde_screencast_unstable_v1_interface, v));
  } else if (interface == org_kde_plasma_window_management_interface.name) {
    const auto v =
        bind_version(version, kWindowManagementVersion, org_kde_plasma_window_management_interface.version);
    if (v == 0) return;
    if (window_management) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(window_management));
    window_management = static_cast<org_kde_plasma_window_management*>(
        wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface, v));
    if (window_management)
      org_kde_plasma_window_management_add_listener(window_management, &Listeners::window_management, this);
  }
}

void Session::on_window_with_uuid(const char* raw_uuid) {
  if (!window_management) return;
  std::string uuid = wayland_text(raw_uuid);
  // KWin knows the window by the bytes it sent.
  auto* window =
      org_kde_plasma_window_management_get_window_by_uuid(window_management, raw_uuid ? raw_uuid : "");
  // Without a proxy the window is still listed below, but no events will fill its record, so it
  // never becomes ready.
  if (window) {
    Tagged& t = tag(reinterpret_cast<wl_proxy*>(window));
    t.uuid = uuid;
    org_kde_plasma_window_add_listener(window, &Listeners::window, &t);
  }
  // Copied here before the next line moves the string away. A uuid announced twice appears twice
  // in the order, while its record starts over empty and not ready.
  window_order.push_back(uuid);
  windows.insert_or_assign(std::move(uuid), WindowInfo{});
}

// Must be called right after the failing call: when the display has recorded no error, the last
// line falls back on errno, and on EPIPE if that is 0 too.
Error Session::connection_error() const {
  const int code = wl_display_get_error(display_);
  if (code == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t error = wl_display_get_protocol_error(display_, &interface, &id);
    return Error::protocol(fmt::format("Wayland protocol error {} on {}@{}", error,
                                       interface ? interface->name : "an object", id));
  }
  if (code != 0) return Error::system(code, "Wayland connection failed: ");
  return Error::system(errno ? errno : EPIPE, "Wayland connection failed: ");
}

Result<void> Session::roundtrip(Clock::duration limit) {
  bool done = false;
  // Sent through the wrapper so that the answer lands on our queue. The compositor handles
  // requests in order, so events caused by earlier requests are dispatched before this done.
  auto* callback = wl_display_sync(reinterpret_cast<wl_display*>(display_wrapper_));
  if (!callback) return fail(connection_error());
  wl_callback_add_listener(callback, &Listeners::sync_done, &done);
  auto result = dispatch_until([&done] { return done; }, limit);
  // Destroyed also when the answer never came: a late done finds no listener.
  wl_callback_destroy(callback);
  return result;
}

// Each turn dispatches what is queued, tests the condition, then announces a read, flushes and
// polls. Once a read is announced, every way out must either read or cancel it, or other readers
// of the display would wait for good.
Result<void> Session::dispatch_until(const std::function<bool()>& done, Clock::duration limit) {
  // Fixed once, so signals and unrelated events do not extend the wait.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return fail(connection_error());
    if (done()) return {};
    // Non-zero means events were queued since the dispatch above; they must be handled before
    // sleeping, as poll would not report them.
    if (wl_display_prepare_read_queue(display_, queue_) != 0) continue;
    short events = POLLIN;
    if (wl_display_flush(display_) < 0) {
      if (errno != EAGAIN) {
        // Cancelling may change errno, which connection_error() may need, so it is saved and put
        // back.
        const int code = errno;
        wl_display_cancel_read(display_);
        errno = code;
        return fail(connection_error());
      }
      events |= POLLOUT;  // the socket is full: send the rest as it drains
    }
    const auto now = Clock::now();
    // Tested after `done()`, so an answer already queued counts even when the limit has just run
    // out or is zero.
    if (now >= deadline) {
      wl_display_cancel_read(display_);
      return fail(
          Error::timed_out(fmt::format("no answer from the compositor within {}", describe_wait(limit))));
    }
    // Rounded up: with 0.4 ms left, rounding down would give 0 and make the loop spin until the
    // deadline.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{.fd = wl_display_get_fd(display_), .events = events, .revents = 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait));
    if (ready < 0) {
      const int code = errno;
      wl_display_cancel_read(display_);
      if (code == EINTR) continue;
      return fail(Error::system(code, "Wayland connection failed: "));
    }
    // A hang-up or error is read too: the read reports it, where waiting again would spin.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      if (wl_display_read_events(display_) < 0) return fail(connection_error());
    } else {
      // Nothing to read: the poll timed out, or the socket only became writable. The next turn
      // flushes the rest or meets the deadline.
      wl_display_cancel_read(display_);
    }
  }
}

}  // namespace kestrune::screenshare::kwin
