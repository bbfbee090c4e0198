/*
 * Puts a tray icon and its fixed menu on the session bus and turns the desktop's calls on them
 * into handler calls. start() has the loop thread run Service::publish(), which connects, exports
 * both objects, takes a bus name and registers with the watcher. After that GDBus enters through
 * the static callbacks with the Service as user data. set_unread() goes through the same thread,
 * so the Service's state needs no lock. Ending the loop leads to unpublish(), which needs the
 * Service still whole. The pixmap functions at the end turn PNG bytes into the icon data an Item
 * carries.
 */
#include "desktop/sni.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <system_error>

#include "base/assets.hpp"
#include "desktop/app_id.hpp"
#include "desktop/dbus.hpp"
#include "rt/glib_loop.hpp"

namespace kestrune::desktop::sni {

namespace {

// The watcher is sent a bus name without a path, so the host looks for the item at this
// conventional path. kMenuPath is free to differ, because the item's Menu property hands it out.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus uses this text to decide which members exist and to check types, so a property declared
// here must come back from item_property() with exactly this type. All properties are read-only,
// which is why the vtable has no setter. Of the signals, NewIcon is the one emitted here.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Calls whose arguments do not fit these signatures are refused by GDBus before menu_method()
// runs. The format strings there rely on that: GetLayout's i, i and as are read as "(ii@as)".
// Change a signature here and its g_variant_get() and reply together.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

// Returns a floating variant that the caller must hand on or sink. An empty list still gives a
// well-typed empty a(iiay), which the overlay, attention and tooltip icons use.
GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    // The pixels are copied into the variant, so the reply does not depend on the Pixmap's
    // lifetime. "@ay" below then takes over this floating reference.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

// Null for an unknown id and also for 0: the root has no row in kMenu, so callers that accept the
// root test for 0 themselves.
const MenuEntry* menu_entry(std::int32_t id) {
  for (const auto& e : kMenu)
    if (e.id == id) return &e;
  return nullptr;
}

// The property filter of the menu calls: an absent or empty list asks for everything, otherwise
// the name must match exactly. With {"label"}, entry 1 yields its label and leaves out "enabled"
// and "visible".
bool wanted(GVariant* names, const char* name) {
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter it;
  const char* n = nullptr;
  g_variant_iter_init(&it, names);
  while (g_variant_iter_next(&it, "&s", &n))
    if (g_strcmp0(n, name) == 0) return true;
  return false;
}

// The properties of one menu node (id 0 is the root).
GVariant* menu_props(std::int32_t id, GVariant* names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  // The root carries "children-display" so that the host treats it as a container; it has no label
  // of its own.
  if (id == 0) {
    if (wanted(names, "children-display"))
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (const auto* e = menu_entry(id)) {
    // An empty label marks the separator. Entry 2 therefore gives {"type": "separator"} and
    // nothing else, while an ordinary entry leaves "type" out.
    if (e->label.empty()) {
      if (wanted(names, "type")) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      // Copied because a string_view does not promise the terminating zero that
      // g_variant_new_string() needs.
      const std::string label(e->label);
      if (wanted(names, "label"))
        g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(label.c_str()));
      if (wanted(names, "enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      if (wanted(names, "visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
  }
  return g_variant_builder_end(&b);
}

// Builds the (ia{sv}av) node of one id. Depth counts the levels below it and a negative one means
// no limit: 0 gives the root alone, while 1 and -1 both give the root with its three entries. The
// recursion stops after that level whatever the depth, as children are added for id 0 alone.
GVariant* menu_node(std::int32_t id, int depth, GVariant* names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0)
    for (const auto& e : kMenu) g_variant_builder_add(&children, "v", menu_node(e.id, depth - 1, names));
  return g_variant_new("(i@a{sv}@av)", id, menu_props(id, names), g_variant_builder_end(&children));
}

}  // namespace

// Everything behind a Handle. GDBus and the loop callbacks hold its plain address, so it must stay
// at one place on the heap until the loop has ended; start() moves the unique_ptr, not the object.
struct Handle::Service {
  Item item;
  Handlers handlers;
  bool unread = false;  // service thread only
  // Null until publish() has connected and again after unpublish(); set_unread() tests it before
  // emitting. The reference is owned here.
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  std::vector<guint> registrations;
  // Stays 0 until the first registration with the watcher has succeeded, which tells unpublish()
  // whether there is a watch to remove.
  guint watch = 0;
  // Set at the first appearance of the watcher's name that the watch reports, not by the
  // registration itself.
  bool registered_once = false;
  std::optional<rt::GlibLoopThread> loop;  // the "tray" thread, last: it ends first

  // Sets up bus, objects, name and watcher in that order and returns at the first failure.
  Result<void> publish();
  // With `report` set, a failure is written to `result`, which must then be valid; success leaves
  // it untouched, so the caller passes one that already holds success. Without `report`, failures
  // are dropped and `result` may be null.
  void register_with_watcher(bool report, Result<void>* result);
  void unpublish();

  static GVariant* item_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                 GError**, gpointer self);
  static void item_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* menu_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                 GError**, gpointer);
  static void menu_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  // Hosts also send events such as "hovered"; anything but "clicked" is ignored here. Unknown ids
  // and the separator, whose action is empty, do nothing either. A click on id 3 calls the handler
  // with "quit".
  void menu_event(std::int32_t id, const char* event) const {
    if (g_strcmp0(event, "clicked") != 0) return;
    const auto* e = menu_entry(id);
    if (e && !e->action.empty() && handlers.menu_event) handlers.menu_event(e->action);
  }
};

GVariant* Handle::Service::item_property(GDBusConnection*, const char*, const char*, const char*,
                                         const char* name, GError**, gpointer self) {
  auto& s = *static_cast<Service*>(self);
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(s.item.id.c_str());
  if (n == "Title") return g_variant_new_string(s.item.title.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // Falls back to the plain icon when no badge image could be made, so an unread state does not
  // leave the tray without a picture.
  if (n == "IconPixmap")
    return pixmaps_variant(s.unread && !s.item.badge_icon.empty() ? s.item.badge_icon : s.item.icon);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps_variant({});
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), s.item.title.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  // An empty icon name makes the host use the pixmap instead. A new string property would end up
  // here too unless it gets its own line above; one of another type must get one.
  return g_variant_new_string("");  // the icon, overlay, attention and movie names
}

void Handle::Service::item_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto& s = *static_cast<Service*>(self);
  // ContextMenu, SecondaryActivate and Scroll are acknowledged without any effect. The handler
  // runs before the reply, so the host waits for it: it has to return quickly.
  if (g_strcmp0(method, "Activate") == 0 && s.handlers.activate) s.handlers.activate();
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Handle::Service::menu_property(GDBusConnection*, const char*, const char*, const char*,
                                         const char* name, GError**, gpointer) {
  const std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

void Handle::Service::menu_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  auto& s = *static_cast<Service*>(self);
  const std::string_view m = method;
  if (m == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = -1;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    // An entry is a leaf, so its depth is passed as 0. An id that is not in the menu gets the
    // whole layout: parent 9 is answered like parent 0.
    GVariant* node =
        parent == 0 || !menu_entry(parent) ? menu_node(0, depth, names) : menu_node(parent, 0, names);
    // The revision can stay at 1 because kMenu is a constant and the layout never changes. "@"
    // takes the floating node, while `names` is a reference of our own and is released below.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, node));
    g_variant_unref(names);
  } else if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    gsize n = 0;
    // Points into `ids`, which must therefore live until the loop is done.
    const auto* id = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    // Unknown ids are left out of the answer instead of failing the call: {0, 2, 9} returns the
    // properties of 0 and 2.
    for (gsize i = 0; i < n; ++i)
      if (id[i] == 0 || menu_entry(id[i]))
        g_variant_builder_add(&b, "(i@a{sv})", id[i], menu_props(id[i], names));
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    g_variant_unref(ids);
    g_variant_unref(names);
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    const char* one[] = {name, nullptr};
    // Reuses menu_props() with a filter of one name. Both variants are sunk because nothing here
    // consumes them: the filter and the lookup merely read.
    GVariant* names = g_variant_ref_sink(g_variant_new_strv(one, 1));
    GVariant* props = g_variant_ref_sink(menu_props(id, names));
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
    g_variant_unref(names);
    // Null covers an unknown id as well as a property the node lacks, such as "label" on the
    // separator.
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                 "no such property");
      return;
    }
    // The reply takes its own reference to the value; the one from the lookup is released after
    // it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // Answered before the handler runs: a quit must not leave the host waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    s.menu_event(id, event);
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    // Clicks are collected first and run after the reply, as for Event. The names are copied
    // because `event` points into data of the current loop step.
    std::vector<std::pair<gint32, std::string>> chosen;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* data = nullptr;
    guint32 timestamp = 0;
    // g_variant_iter_loop() frees `data` from the previous step by itself; leaving the loop early
    // would leak it.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &data, &timestamp)) {
      // Ids without a menu entry go back in idErrors and the others still count: events for 1 and
      // 9 run 1 and report 9.
      if (menu_entry(id))
        chosen.emplace_back(id, event);
      else
        g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (const auto& [i, e] : chosen) s.menu_event(i, e.c_str());
  } else if (m == "AboutToShow") {
    // No update is ever needed before showing, since the menu is constant; the group form says the
    // same with two empty lists.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@ai@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(gint32)),
                      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(gint32))));
  } else {
    // GDBus already refuses methods that kMenuXml does not declare, so this answers one that is
    // declared there but has no branch above.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
}

namespace {

// Consumes the error. Stripping removes the "GDBus.Error:<name>: " prefix of a remote error, which
// leaves the plain message for the user-facing reason.
std::string take_error(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// A blocking call that consumes the floating `args`. It returns a reply the caller must unref, or
// null with `error` filled in; a reply of another type than `reply` counts as a failure, and a
// null `reply` accepts any type. No service is started for it, and it gives up after 3000 ms. The
// tray thread dispatches nothing meanwhile, so property reads wait until it returns.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* iface,
               const char* method, GVariant* args, const char* reply, std::string& error) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, name, path, iface, method, args,
                                            reply ? G_VARIANT_TYPE(reply) : nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &e);
  if (!r) error = take_error(e);
  return r;
}

}  // namespace

Result<void> Handle::Service::publish() {
  auto connected = dbus::session_connection();
  if (!connected) return std::unexpected(connected.error());
  // The Service takes over the reference, and unpublish() closes the connection rather than just
  // dropping it.
  bus = connected->release();

  GError* e = nullptr;

  static const GDBusInterfaceVTable item_vtable{item_method, item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{menu_method, menu_property, nullptr, {}};
  // Both objects are exported before the name is requested and announced, so a host that reacts at
  // once finds them in place.
  for (auto [xml, path, vtable] :
       {std::tuple{kItemXml, kItemPath, &item_vtable}, std::tuple{kMenuXml, kMenuPath, &menu_vtable}}) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    const guint id =
        g_dbus_connection_register_object(bus, path, info->interfaces[0], vtable, this, nullptr, &e);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go on success and failure alike.
    g_dbus_node_info_unref(info);
    if (id == 0) return fail(take_error(e));
    registrations.push_back(id);
  }

  static std::atomic<int> instance{0};
  // The counter keeps names apart when one process starts several services: process 4242 gets
  // "org.kde.StatusNotifierItem-4242-1", then "-2".
  bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++instance);
  std::string error;
  GVariant* owned =
      call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
           g_variant_new("(su)", bus_name.c_str(), 4u /* do not queue */), "(u)", error);
  if (!owned) return fail(error);
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  // 1 means this connection is now the primary owner. With queueing off, a name held by another
  // connection gives a different code, and the service fails instead of waiting for it.
  if (reply != 1) return fail("couldn't own the bus name " + bus_name);

  Result<void> registered;
  register_with_watcher(true, &registered);
  if (!registered) return registered;

  // A tray host that restarts brings a new watcher: the icon registers again.
  watch = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        auto& s = *static_cast<Service*>(self);
        // The watch also reports a watcher that is already running. That first report is skipped,
        // since publish() has just registered there; from the second on, exchange() returns true
        // and the item registers anew.
        if (std::exchange(s.registered_once, true)) s.register_with_watcher(false, nullptr);
      },
      nullptr, this, nullptr);
  return {};
}

void Handle::Service::register_with_watcher(bool report, Result<void>* result) {
  std::string error;
  // A watcher can run without any host that draws icons. Asking first lets start() fail with a
  // reason instead of leaving an invisible icon.
  GVariant* host = call(bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), "(v)", error);
  if (!host) {
    if (report) *result = fail(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(host, "(v)", &value);
  // The property arrives as a variant of any type, so the type is checked before the boolean is
  // read; another type counts as no host.
  const bool has_host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(host);
  if (!has_host) {
    if (report) *result = fail("no StatusNotifierItem host is registered");
    return;
  }
  GVariant* done = call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                        "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()), nullptr, error);
  if (!done) {
    if (report) *result = fail(error);
    return;
  }
  g_variant_unref(done);
}

// Ends what publish() set up, and copes with a publish() that got only part of the way: the watch
// and the connection are each tested. The bus name is not released by a call; the bus drops it
// when the connection closes.
void Handle::Service::unpublish() {
  if (watch) g_bus_unwatch_name(watch);
  if (bus) {
    for (guint id : registrations) g_dbus_connection_unregister_object(bus, id);
    // A close drops the messages still queued for writing: among them the
    // reply to the menu click that started the quit, whose caller would
    // get an error instead.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
  }
}

Handle::Handle(std::unique_ptr<Service> service) : service_(std::move(service)) {}

// The loop ends while the other members still exist, because its stop callback uses the
// connection, the registrations and the watch.
Handle::~Handle() { service_->loop.reset(); }

void Handle::set_unread(bool unread) {
  // The raw pointer holds because the destructor ends the loop before the Service is destroyed.
  service_->loop->invoke([s = service_.get(), unread] {
    // Emits on a change alone: two calls with true send one NewIcon. The signal carries no image;
    // the host reads IconPixmap again and item_property() picks the icon by the new flag, so the
    // flag must be set first.
    if (std::exchange(s->unread, unread) != unread && s->bus)
      g_dbus_connection_emit_signal(s->bus, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewIcon",
                                    nullptr, nullptr);
  });
}

Result<std::unique_ptr<Handle>> start(Item item, Handlers handlers) {
  auto service = std::make_unique<Handle::Service>();
  service->item = std::move(item);
  service->handlers = std::move(handlers);
  Handle::Service* s = service.get();
  Result<void> published;
  // Failing to start the thread surfaces as std::system_error and becomes an ordinary error result
  // here.
  try {
    s->loop.emplace(
        "tray",
        [s, &published] {
          published = s->publish();
          return published.has_value();
        },
        [s] { s->unpublish(); });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  // `published` is a local that the start callback fills by reference, so it must be filled before
  // emplace() returns. On failure the loop is ended before the Service goes away.
  if (!published) {
    s->loop.reset();
    return std::unexpected(published.error());
  }
  return std::make_unique<Handle>(std::move(service));
}

std::vector<Pixmap> pixmap_from_png(std::span<const unsigned char> png, bool badge) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool loaded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
  // Borrowed from the loader, which is why it is not released separately.
  GdkPixbuf* decoded = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!decoded) {
    if (!loaded) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return {};
  }
  // Makes a separate copy with four channels even for an image without alpha, so the loop below
  // can assume RGBA and the loader can go now.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  const int w = gdk_pixbuf_get_width(rgba);
  const int h = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_get_pixels(rgba);

  // The dot's radius is 8 % of the shorter side but at least 2 pixels, and the ring adds 18 % of
  // that, at least 1. For 64x64: r = 5.12, ring = 6.12, centre (57.88, 6.12), which leaves one
  // pixel around the dot for the ring. At 22x22 the minimums apply: r = 2, ring = 3.
  const double r = std::max(0.08 * std::min(w, h), 2.0);
  const double ring = r + std::max(0.18 * r, 1.0);
  const double cx = w - r - 1;
  const double cy = 1 + r;
  Pixmap out{w, h, std::string(static_cast<std::size_t>(w) * h * 4, '\0')};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows are stepped by the stride, since a pixbuf row may be padded beyond w * 4 bytes.
      const guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
      unsigned char c[4] = {p[0], p[1], p[2], p[3]};
      if (badge) {
        // Measured from the pixel's middle, with squares compared to avoid a root. At 64x64, pixel
        // (57, 5) has d2 = 0.53, within 26.21, and turns orange; pixel (52, 6) has 29.09, within
        // 37.45, and joins the ring. Both colours are opaque, so the badge shows on transparent
        // corners too.
        const double dx = x + 0.5 - cx;
        const double dy = y + 0.5 - cy;
        const double d2 = dx * dx + dy * dy;
        if (d2 <= r * r) {
          c[0] = 255, c[1] = 149, c[2] = 0, c[3] = 255;
        } else if (d2 <= ring * ring) {
          c[0] = 30, c[1] = 30, c[2] = 30, c[3] = 255;
        }
      }
      // The output is packed without padding, and the offset is computed in size_t. Alpha moves
      // from last to first: the orange dot is written as 255, 255, 149, 0.
      char* o = out.argb.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      o[0] = static_cast<char>(c[3]);
      o[1] = static_cast<char>(c[0]);
      o[2] = static_cast<char>(c[1]);
      o[3] = static_cast<char>(c[2]);
    }
  }
  g_object_unref(rgba);
  return {std::move(out)};
}

std::vector<Pixmap> pixmap(bool badge) {
  auto icon = base::assets::find(kIconAsset);
  // A missing asset gives an empty list, just as undecodable bytes do, so callers have one case to
  // handle.
  if (!icon) return {};
  return pixmap_from_png(icon->bytes, badge);
}

}  // namespace kestrune::desktop::sni
