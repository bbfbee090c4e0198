#pragma once
// The desktop portal in blocking form, for dedicated threads: a connection
// with the application id registered, request tokens, the request object of
// a call and its "Response", and a stream of the signals of one object.
//
// Every request goes: token(), request_path(), a SignalStream on that path
// (subscribed before the call), the method call, wait_response(); request()
// does all of it. A wait has no time limit while the user keeps the system
// dialog open; it ends when the connection closes, when the portal leaves
// the bus, or when its Stop is pulled.

#include <gio/gio.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "desktop/dbus.hpp"

namespace kestrune::desktop::portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequestIface = "org.freedesktop.portal.Request";

// A new session-bus connection with the application id registered at the
// host registry; a failed registration is only logged.
[[nodiscard]] Result<dbus::Connection> session();

// "kestrune" and the 32 hex digits of a new random version-4 UUID.
[[nodiscard]] std::string token();

// "/org/freedesktop/portal/desktop/request/{sender}/{token}", the sender being
// the connection's unique name without ":" and with "." as "_".
[[nodiscard]] Result<std::string> request_path(GDBusConnection* bus, const std::string& token);
[[nodiscard]] std::string request_path_for(const std::string& unique_name, const std::string& token);

// Ends the portal waits it is given, from any thread: the user stopped what
// the request was for.
class Stop {
 public:
  Stop();
  ~Stop();
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;
  void pull();
  [[nodiscard]] bool pulled() const;
  [[nodiscard]] GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
};

// The signals of one interface at one path, in arrival order, received on
// the calling thread; the stream ends when the connection closes or, for a
// well-known sender, when that name loses its owner. Make it before the call
// whose answer it should catch, and use it on that thread.
class SignalStream {
 public:
  struct Signal {
    std::string member;
    dbus::Variant body;
  };
  SignalStream(GDBusConnection* bus, const char* sender, const char* iface, const char* path);
  ~SignalStream();
  SignalStream(const SignalStream&) = delete;
  SignalStream& operator=(const SignalStream&) = delete;

  // The next signal, waiting for it; none once the stream has ended or `stop` is pulled.
  [[nodiscard]] std::optional<Signal> next(const Stop* stop = nullptr);

 private:
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        gpointer);
  static void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant*, gpointer);
  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer);
  GDBusConnection* bus_;
  GMainContext* context_;
  guint subscription_ = 0;
  guint owner_subscription_ = 0;
  gulong closed_handler_ = 0;
  bool closed_ = false;
  std::deque<Signal> queue_;
};

// The first "Response" of a request: its results (a{sv}) for code 0, else
// "cancelled in the system dialog" (1, of kind cancelled) or "portal error (response code {})";
// "portal request closed without a response" when the stream ends first, a
// cancelled error when `stop` is pulled. The body is read before the code.
[[nodiscard]] Result<dbus::Variant> wait_response(SignalStream& responses, const Stop* stop = nullptr);

// One request of interface `iface` at the portal: subscribed to the
// Response of `token` before the call (which may start the portal), then
// its results. `args` (floating) is consumed. Without a portal, or without
// the interface in it, the error is of kind unavailable and says so in words
// ("no desktop portal is running", "the desktop portal does not offer it").
[[nodiscard]] Result<dbus::Variant> request(GDBusConnection* bus, const std::string& token, const char* iface,
                                            const char* method, GVariant* args, const Stop* stop = nullptr);

// Reads one optional member of a results dictionary: none when absent, an
// error when it occurs twice or has another type than `type`.
[[nodiscard]] Result<dbus::Variant> member(GVariant* dict, const char* key, const char* type);

// The "session_handle" of a CreateSession answer: a required string (an
// object path is taken too, as some portals send one) that must be a valid
// object path.
[[nodiscard]] Result<std::string> read_session_handle(GVariant* results);

}  // namespace kestrune::desktop::portal
