#pragma once
// The desktop portal in blocking form, for dedicated threads: a connection
// with the application id registered, request tokens, the request object of
// a call and its "Response", and a stream of the signals of one object.

#include <gio/gio.h>

#include <deque>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "desktop/dbus.hpp"

namespace kestrune::desktop::portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// A new session-bus connection with the application id registered at the
// host registry; a failed registration is only logged.
[[nodiscard]] Result<dbus::Connection> session();

// "kestrune" and the 32 hex digits of a new random version-4 UUID.
[[nodiscard]] std::string token();

// "/org/freedesktop/portal/desktop/request/{sender}/{token}", the sender being
// the connection's unique name without ":" and with "." as "_".
[[nodiscard]] Result<std::string> request_path(GDBusConnection* bus, const std::string& token);

// The signals of one interface at one path, in arrival order, received on
// the calling thread; the stream ends when the connection closes. Make it
// before the call whose answer it should catch, and use it on that thread.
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

  // The next signal, waiting for it; none once the connection has closed.
  [[nodiscard]] std::optional<Signal> next();

 private:
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        gpointer);
  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer);
  GDBusConnection* bus_;
  GMainContext* context_;
  guint subscription_ = 0;
  gulong closed_handler_ = 0;
  bool closed_ = false;
  std::deque<Signal> queue_;
};

// The first "Response" of a request: its results (a{sv}) for code 0, else
// "cancelled in the system dialog" (1) or "portal error (response code {})".
[[nodiscard]] Result<dbus::Variant> wait_response(SignalStream& responses);

// Reads one optional member of a results dictionary: none when absent, an
// error when it occurs twice or has another type than `type`.
[[nodiscard]] Result<dbus::Variant> member(GVariant* dict, const char* key, const char* type);

}  // namespace kestrune::desktop::portal
