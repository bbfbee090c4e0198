#pragma once
// Small GDBus helpers shared by the notification worker and the portal
// session: a private session-bus connection (never the process's shared
// one, so a failure or a close stays with its user) and errors as text.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "base/error.hpp"

namespace kestrune::desktop::dbus {

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The GError's message; frees it.
[[nodiscard]] std::string take_error(GError* error);

// A new connection to the session bus, not closing the program when it closes.
[[nodiscard]] Result<Connection> session_connection();

// A blocking call: its reply, or the bus error's text without GDBus's
// "GDBus.Error:name: " prefix. A name nobody owns, or an object, interface or
// method its owner lacks, is of kind unavailable with the GDBusError as code
// (callers say in words what is missing). With `auto_start` the
// bus may start the service that owns `name` (a desktop portal not running yet).
// Cancelling `cancellable` from another thread ends the wait at once.
[[nodiscard]] Result<Variant> call(GDBusConnection* bus, const char* name, const char* path,
                                   const char* iface, const char* method, GVariant* args,
                                   const char* reply_type, int timeout_ms = 25000, bool auto_start = false,
                                   GCancellable* cancellable = nullptr);

}  // namespace kestrune::desktop::dbus
