/*
 * Wraps GDBus's blocking calls so that a failure comes back as a Result and a success as an owning
 * pointer. A caller gets a connection from session_connection() and passes its raw pointer to
 * call(), keeping ownership. Both turn a GError into text with take_error(), which consumes it.
 * call() also marks the errors that mean nobody answers, so callers can tell an absent service
 * from one that failed.
 */
#include "desktop/dbus.hpp"

namespace kestrune::desktop::dbus {

std::string take_error(GError* error) {
  if (!error) return "unknown D-Bus error";
  std::string text = error->message;
  g_error_free(error);
  return text;
}

namespace {

bool nothing_answers(int code) {
  switch (code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_PROPERTY:
      return true;
    default:
      return false;
  }
}

Error call_error(GError* e) {
  if (!e) return Error("unknown D-Bus error");
  // Error codes repeat across GLib domains, so the domain is compared too. Both fields are read
  // here because take_error() frees the error.
  const bool missing = e->domain == G_DBUS_ERROR && nothing_answers(e->code);
  const int code = e->code;
  g_dbus_error_strip_remote_error(e);
  std::string text = take_error(e);
  if (missing) return Error(ErrorKind::unavailable, std::move(text), code);
  return Error(std::move(text));
}

}  // namespace

Result<Connection> session_connection() {
  GError* e = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!address) return fail(take_error(e));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  g_free(address);
  if (!bus) return fail(take_error(e));
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Connection(bus);
}

Result<Variant> call(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                     const char* method, GVariant* args, const char* reply_type, int timeout_ms,
                     bool auto_start, GCancellable* cancellable) {
  GError* e = nullptr;
  // A floating `args` is consumed by the call, so callers don't unref it. A null `reply_type`
  // accepts a reply of any type.
  GVariant* r = g_dbus_connection_call_sync(
      bus, name, path, iface, method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
      auto_start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, cancellable, &e);
  if (!r) return fail(call_error(e));
  return Variant(r);
}

}  // namespace kestrune::desktop::dbus
