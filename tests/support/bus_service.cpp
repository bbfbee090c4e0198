#include "support/bus_service.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrune::testing {

struct BusService::State {
  std::vector<std::string> names;
  std::vector<Object> objects;
  Handler handler;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  bool ok = false;

  static void method(GDBusConnection*, const char* sender, const char* path, const char* iface,
                     const char* name, GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<State*>(self)->handler(sender ? sender : "", path, iface, name, params, invocation);
  }

  void serve() {
    g_main_context_push_thread_default(context);
    bool all = false;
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
        for (GDBusInterfaceInfo** i = info->interfaces; i && *i; ++i)
          all = g_dbus_connection_register_object(bus, object.path.c_str(), *i, &vtable, this, nullptr,
                                                  nullptr) &&
                all;
        g_dbus_node_info_unref(info);
      }
      for (const auto& name : names) {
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
    {
      std::lock_guard lock(mutex);
      ok = all;
      ready = true;
      changed.notify_all();
    }
    g_main_loop_run(loop);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
  }
};

BusService::BusService(std::vector<std::string> names, std::vector<Object> objects, Handler handler)
    : state_(std::make_unique<State>()) {
  state_->names = std::move(names);
  state_->objects = std::move(objects);
  state_->handler = std::move(handler);
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->ready; });
}

BusService::~BusService() {
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

bool BusService::ok() const { return state_->ok; }

bool BusService::emit(const std::string& path, const std::string& iface, const std::string& member,
                      GVariant* body, const std::string& destination) {
  if (!state_->bus) {
    if (body) g_variant_unref(g_variant_ref_sink(body));
    return false;
  }
  return g_dbus_connection_emit_signal(state_->bus, destination.empty() ? nullptr : destination.c_str(),
                                       path.c_str(), iface.c_str(), member.c_str(), body, nullptr);
}

}  // namespace kestrune::testing
