/*
 * Serves a set of D-Bus objects from a GlibLoopThread over a connection of its own. The
 * constructor fills State and then starts the loop, whose start callback registers the objects and
 * requests the names. Incoming method calls reach the one handler through the static
 * State::method, and ending the loop closes the connection. The success of the set-up is kept in
 * State::ok.
 */
#include "support/bus_service.hpp"

#include <optional>

#include "rt/glib_loop.hpp"

namespace kestrune::testing {

// Registrations and the loop's callbacks hold this object's plain address, so it must stay in
// place until the loop has ended.
struct BusService::State {
  std::vector<std::string> names;
  std::vector<Object> objects;
  Handler handler;
  GDBusConnection* bus = nullptr;
  bool ok = false;
  std::optional<rt::GlibLoopThread> loop;  // last: it ends first

  // GDBus calls this as a C callback; `self` is the State given at registration. A message can
  // come without a sender, and the handler then gets an empty string.
  static void method(GDBusConnection*, const char* sender, const char* path, const char* iface,
                     const char* name, GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<State*>(self)->handler(sender ? sender : "", path, iface, name, params, invocation);
  }

  // On the service's thread, before its loop runs.
  void open() {
    bool all = false;
    // Connecting by address gives a separate connection, where g_bus_get_sync would return the one
    // shared by the process.
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    if (bus) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      all = true;
      static const GDBusInterfaceVTable vtable{method, nullptr, nullptr, {}};
      for (const auto& object : objects) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(object.xml.c_str(), nullptr);
        if (!info) {
          all = false;
          continue;
        }
        // The registration stands to the left of `&&`, so a failed interface does not stop the
        // next ones from being registered.
        for (GDBusInterfaceInfo** i = info->interfaces; i && *i; ++i)
          all = g_dbus_connection_register_object(bus, object.path.c_str(), *i, &vtable, this, nullptr,
                                                  nullptr) &&
                all;
        g_dbus_node_info_unref(info);
      }
      for (const auto& name : names) {
        // Names are requested after the objects are registered, so a client that sees a name
        // appear finds the objects there. Flag 4 tells the bus not to queue the request, and reply
        // 1 means primary owner; a missing reply leaves r at 0 and counts as failure.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 3000,
            nullptr, nullptr);
        guint32 r = 0;
        if (reply) {
          g_variant_get(reply, "(u)", &r);
          g_variant_unref(reply);
        }
        all = all && r == 1;
      }
    }
    ok = all;
  }

  // On the service's thread, once its loop has ended.
  void close() {
    if (!bus) return;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
};

BusService::BusService(std::vector<std::string> names, std::vector<Object> objects, Handler handler)
    : state_(std::make_unique<State>()) {
  // The fields are filled before the loop starts, because open() reads them on the other thread.
  state_->names = std::move(names);
  state_->objects = std::move(objects);
  state_->handler = std::move(handler);
  auto* s = state_.get();
  s->loop.emplace(
      "test-bus",
      [s] {
        s->open();
        return true;
      },
      [s] { s->close(); }, rt::GlibLoopThread::Listed::no);
}

BusService::~BusService() { state_->loop.reset(); }

bool BusService::ok() const { return state_->ok; }

bool BusService::emit(const std::string& path, const std::string& iface, const std::string& member,
                      GVariant* body, const std::string& destination) {
  if (!state_->bus) {
    // Emitting would consume a floating body, so it is sunk and released here too, and the
    // caller's duty is the same on both paths.
    if (body) g_variant_unref(g_variant_ref_sink(body));
    return false;
  }
  return g_dbus_connection_emit_signal(state_->bus, destination.empty() ? nullptr : destination.c_str(),
                                       path.c_str(), iface.c_str(), member.c_str(), body, nullptr);
}

}  // namespace kestrune::testing
