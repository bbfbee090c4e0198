/*
 * Plays both the watcher and the tray host on one private session bus connection. The constructor
 * starts a GLib loop thread that opens the connection, exports the watcher object and then claims
 * its name; from there the loop's callbacks record items and count icon signals. The test's thread
 * waits for those records on a condition variable and sends its own blocking calls to an item over
 * the same connection. Destruction ends the loop first, while the state its callbacks point to
 * still exists.
 */
#include "support/sni_watcher.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "rt/glib_loop.hpp"

namespace kestrune::testing {

namespace {

// GDBus checks incoming calls against this description, so the handlers below see only the
// methods, argument types and properties declared here.
constexpr const char* kWatcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>)xml";

}  // namespace

// Shared by the loop's thread, which runs the callbacks, and the test's thread. The mutex guards
// items; new_icons is atomic because its callback counts without taking the mutex.
struct SniWatcher::State {
  bool host = true;
  GDBusConnection* bus = nullptr;
  std::atomic<int> new_icons{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> items;
  bool ok = false;
  std::optional<rt::GlibLoopThread> loop;  // last: it ends first

  // On the watcher's thread, before its loop runs.
  void open() {
    // A connection of its own: the process's shared one may belong to another bus.
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      // The message bus flag makes the connection say Hello and get a unique name, without which
      // the bus would not route calls to it.
      bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    bool owned = false;
    if (bus) {
      static const GDBusInterfaceVTable vtable{method, property, nullptr, {}};
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      // The object and the signal subscription come before the name request, so a client that sees
      // the name appear finds the object already there. GDBus delivers their callbacks to the
      // thread-default context of the thread that registers them, which is why this runs on the
      // watcher's thread.
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      // The null sender matches every connection, so the count covers the signals of all items
      // together.
      g_dbus_connection_signal_subscribe(
          bus, nullptr, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer self) {
            static_cast<State*>(self)->new_icons++;
            static_cast<State*>(self)->changed.notify_all();
          },
          this, nullptr);
      // Flag 4 asks not to be queued behind another owner. Only reply 1, primary owner, counts as
      // success; with a watcher already on the bus the reply is 3 and ok stays false.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
      if (reply) {
        guint32 r = 0;
        g_variant_get(reply, "(u)", &r);
        owned = r == 1;
        g_variant_unref(reply);
      }
    }
    std::lock_guard lock(mutex);
    ok = owned;
  }

  // On the watcher's thread, once its loop has ended.
  void close() {
    // The bus is null when no address was found or the connection failed. Closing the connection
    // also gives up the name.
    if (!bus) return;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  // Answers both register methods with an empty reply, but records items only; a host's
  // registration changes nothing here.
  static void method(GDBusConnection*, const char* sender, const char*, const char*, const char* name,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto& s = *static_cast<State*>(self);
    if (g_strcmp0(name, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      {
        std::lock_guard lock(s.mutex);
        // An item may register with a bus name or with an object path. For a path such as
        // "/org/example/Item" the caller's unique name, say ":1.42", is stored, since later calls
        // need a bus destination.
        s.items.emplace_back(service && service[0] != '/' ? service : sender);
      }
      s.changed.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                            GError**, gpointer self) {
    auto& s = *static_cast<State*>(self);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(s.host);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // What is left is RegisteredStatusNotifierItems. The names point into items, so the lock is
    // held until GLib has copied them; the length is passed because the array has no closing null.
    std::lock_guard lock(s.mutex);
    std::vector<const char*> names;
    for (const auto& i : s.items) names.push_back(i.c_str());
    return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
  }

  // Blocks for up to five seconds and returns a reference the caller must release, or null on
  // failure. Floating args are consumed by the call. A reply whose type differs from `reply`
  // counts as a failure; a null `reply` accepts any type.
  GVariant* call(const std::string& item, const char* path, const char* iface, const char* method,
                 GVariant* args, const char* reply) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, item.c_str(), path, iface, method, args,
                                              reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              5000, nullptr, &error);
    if (!r) {
      // Said where the test's output shows it: a failed call is otherwise only "false".
      std::fprintf(stderr, "sni watcher: %s.%s failed: %s\n", iface, method, error ? error->message : "?");
      if (error) g_error_free(error);
    }
    return r;
  }

  // The top-level entries of the item's menu: (id, label or "-").
  std::vector<std::pair<int, std::string>> entries(const std::string& item) {
    std::vector<std::pair<int, std::string>> out;
    const char* none[] = {nullptr};
    // Parent 0 is the menu's root, depth -1 asks for the whole tree, and an empty name list asks
    // for all properties. The reply holds a revision, then the root as (id, properties, children),
    // hence the child indexes 1 and 2 below.
    GVariant* r = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
    if (!r) return out;
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child arrives boxed in a variant and must be unwrapped before its fields can be read.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      const char* label = nullptr;
      const char* type = nullptr;
      std::string text;
      // The looked-up strings belong to props, so they are copied into text before props is
      // released. An entry with neither a separator type nor a label stays in the list with an
      // empty text.
      if (g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0)
        text = "-";
      else if (g_variant_lookup(props, "label", "&s", &label))
        text = label;
      out.emplace_back(id, text);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }
};

SniWatcher::SniWatcher(bool host) : state_(std::make_unique<State>()) {
  state_->host = host;
  auto* s = state_.get();
  // Started only after host is set, since the loop's thread reads it without the lock. The thread
  // goes on even when open failed; ok() tells the test.
  s->loop.emplace(
      "test-sni-watch",
      [s] {
        s->open();
        return true;
      },
      [s] { s->close(); }, rt::GlibLoopThread::Listed::no);
}

SniWatcher::~SniWatcher() { state_->loop.reset(); }

bool SniWatcher::ok() const { return state_->ok; }

std::optional<std::string> SniWatcher::wait_for_item(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The items are checked before waiting, so a registration that came earlier returns at once.
  if (!state_->changed.wait_for(lock, limit, [&] { return !state_->items.empty(); })) return std::nullopt;
  return state_->items.front();
}

GVariant* SniWatcher::property(const std::string& item, const char* name) {
  GVariant* r = state_->call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (!r) return nullptr;
  GVariant* value = nullptr;
  // Unpacking "v" gives a reference of its own, so the value outlives the reply released next.
  g_variant_get(r, "(v)", &value);
  g_variant_unref(r);
  return value;
}

// Fetches the layout anew on each call; with equal labels the first entry wins. The id is what
// click() takes.
std::optional<int> SniWatcher::menu_id(const std::string& item, std::string_view label) {
  for (const auto& [id, text] : state_->entries(item))
    if (text == label) return id;
  return std::nullopt;
}

std::string SniWatcher::menu_labels(const std::string& item) {
  std::string out;
  // Entries "Open", a separator and "Quit" give "Open|-|Quit". A failed call gives an empty
  // string, as an empty menu does.
  for (const auto& [id, text] : state_->entries(item)) out += (out.empty() ? "" : "|") + text;
  return out;
}

// True means that the item answered the event, not that the entry's action had its effect.
bool SniWatcher::click(const std::string& item, int id) {
  GVariant* r = state_->call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

bool SniWatcher::activate(const std::string& item) {
  GVariant* r = state_->call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 0, 0), nullptr);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

int SniWatcher::new_icon_signals() const { return state_->new_icons; }

// Take `seen` from new_icon_signals() before the action under test: with 2 seen, the wait ends
// once the count is 3, even if that signal came before this call.
bool SniWatcher::wait_for_new_icon(int seen, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->new_icons > seen; });
}

}  // namespace kestrune::testing
