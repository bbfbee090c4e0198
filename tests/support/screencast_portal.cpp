/*
 * Plays the portal's side of a screen cast for a client on the bus. Method calls arrive in
 * State::handle_call(), which reads the arguments, returns a request path, records the call and
 * then sends the Response that the options describe. The options are fixed before the service
 * starts and only read afterwards. What calls leave behind is shared with the test under one
 * mutex, and record() wakes wait_for_call().
 */
#include "support/screencast_portal.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "support/bus_service.hpp"
#include "support/portal_request.hpp"

namespace kestrune::testing {

namespace {

// handle_call() reads arguments by position, so its indices must follow this order: for Start, the
// session is 0, the parent window 1 and the options 2.
constexpr const char* kScreenCastXml = R"xml(<node>
 <interface name="org.freedesktop.portal.ScreenCast">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SelectSources">
   <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
  </method>
  <method name="Start">
   <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
   <arg type="o" direction="out"/>
  </method>
  <property name="AvailableSourceTypes" type="u" access="read"/>
  <property name="AvailableCursorModes" type="u" access="read"/>
  <property name="version" type="u" access="read"/>
 </interface>
</node>)xml";

std::map<std::string, ScreenCastPortal::Value> read_options(GVariant* dict) {
  std::map<std::string, ScreenCastPortal::Value> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The key is borrowed from the dictionary, but each value comes with a reference of its own that
  // must be dropped in every turn.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    // The text is printed without type marks, so the type is stored beside it: an unsigned 2
    // becomes {"u", "2"}.
    gchar* text = g_variant_print(value, FALSE);
    out[key] = {g_variant_get_type_string(value), text};
    g_free(text);
    g_variant_unref(value);
  }
  return out;
}

// Text that does not parse as a{sv} gives an empty dictionary, not null, so callers can pass the
// result straight on.
GVariant* parse_dict(const std::string& text) {
  GVariant* v = g_variant_parse(G_VARIANT_TYPE("a{sv}"), text.c_str(), nullptr, nullptr, nullptr);
  if (v) return v;
  GVariantBuilder empty;
  g_variant_builder_init(&empty, G_VARIANT_TYPE("a{sv}"));
  return g_variant_builder_end(&empty);
}

}  // namespace

struct ScreenCastPortal::State {
  Options options;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  std::vector<std::string> registered;
  std::string client;
  // Follows the latest SelectSources: true when it carried persist_mode, whatever the value.
  bool persist_asked = false;
  int tokens_issued = 0;
  std::unique_ptr<BusService> service;

  void record(Call call, const std::string& sender) {
    std::lock_guard lock(mutex);
    client = sender;
    calls.push_back(std::move(call));
    changed.notify_all();
  }

  // Takes the mutex itself for the token, so it must be called without the lock held.
  GVariant* start_results() {
    // A given text replaces the whole answer and leaves the token count as it was.
    if (options.start_results) return parse_dict(*options.start_results);
    GVariantBuilder streams;
    g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
    for (std::uint32_t node : options.streams) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&props, "{sv}", "source_type", g_variant_new_uint32(1));
      g_variant_builder_add(&props, "{sv}", "size", g_variant_new("(ii)", 64, 48));
      // Adding the builder also ends it, so each stream needs a new one. Node 57 becomes (57,
      // {source_type: 1, size: (64, 48)}).
      g_variant_builder_add(&streams, "(ua{sv})", node, &props);
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
    std::optional<std::string> token = options.restore_token;
    {
      std::lock_guard lock(mutex);
      // A token from the options wins, even an empty one, and uses up no number. Otherwise the
      // count rises for each Start that follows a request to persist.
      if (!token && persist_asked) token = "restore-" + std::to_string(++tokens_issued);
    }
    if (token) g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
    return g_variant_builder_end(&results);
  }

  void handle_call(const std::string& sender, const std::string& method, GVariant* params,
                   GDBusMethodInvocation* invocation) {
    // Registration is answered at once, without a request object. It goes to `registered` alone,
    // so calls(), client() and wait_for_call() do not show it.
    if (method == "Register") {
      const char* id = nullptr;
      g_variant_get_child(params, 0, "&s", &id);
      {
        std::lock_guard lock(mutex);
        registered.emplace_back(id);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    Call call{method, {}, {}, {}};
    GVariant* opts = nullptr;
    if (method == "CreateSession") {
      opts = g_variant_get_child_value(params, 0);
    } else if (method == "SelectSources") {
      const char* session = nullptr;
      g_variant_get_child(params, 0, "&o", &session);
      call.session = session;
      opts = g_variant_get_child_value(params, 1);
    } else {
      // Any other method is read as Start.
      const char* session = nullptr;
      const char* parent = nullptr;
      g_variant_get_child(params, 0, "&o", &session);
      g_variant_get_child(params, 1, "&s", &parent);
      call.session = session;
      call.parent_window = parent;
      opts = g_variant_get_child_value(params, 2);
    }
    call.options = read_options(opts);
    const std::string token = portal_request::option(opts, "handle_token");
    const std::string session_token = portal_request::option(opts, "session_handle_token");
    if (method == "SelectSources") {
      std::lock_guard lock(mutex);
      // Set anew each time, so a later SelectSources without persist_mode cancels an earlier wish
      // to persist.
      persist_asked = call.options.contains("persist_mode");
    }
    g_variant_unref(opts);
    // The path is built from the caller's bus name and its own token, so a client can work it out
    // and listen for the Response before it calls.
    const std::string request =
        "/org/freedesktop/portal/desktop/request/" + portal_request::mangle(sender) + "/" + token;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    // Recorded before the Response is sent, so a client that has its Response finds the call in
    // the list. The method's reply went out earlier, so a test that has only seen that should use
    // wait_for_call().
    record(std::move(call), sender);

    if (method == "CreateSession") {
      GVariant* results = nullptr;
      if (options.create_results) {
        results = parse_dict(*options.create_results);
      } else {
        // The session path is built like the request path, but from session_handle_token.
        const std::string handle =
            "/org/freedesktop/portal/desktop/session/" + portal_request::mangle(sender) + "/" + session_token;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "session_handle", g_variant_new_string(handle.c_str()));
        results = g_variant_builder_end(&b);
      }
      portal_request::respond(*service, sender, token, options.create_code, results);
    } else if (method == "SelectSources") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      portal_request::respond(*service, sender, token, options.select_code, g_variant_builder_end(&b));
    } else if (options.answer_start) {
      portal_request::respond(*service, sender, token, options.start_code, start_results());
    }
  }
};

ScreenCastPortal::ScreenCastPortal(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  std::vector<std::string> interfaces{kScreenCastXml};
  if (state_->options.registry) interfaces.emplace_back(portal_request::kRegistryXml);
  // Calls may come as soon as the service runs, so the options are in place before this. The
  // handler holds a bare pointer to the state.
  state_->service =
      portal_request::serve(std::move(interfaces), std::bind_front(&State::handle_call, state_.get()));
}

// The service goes first, while the state its handler points to still exists.
ScreenCastPortal::~ScreenCastPortal() { state_->service.reset(); }

bool ScreenCastPortal::ok() const { return state_->service->ok(); }

std::vector<ScreenCastPortal::Call> ScreenCastPortal::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<std::string> ScreenCastPortal::registered() const {
  std::lock_guard lock(state_->mutex);
  return state_->registered;
}

std::string ScreenCastPortal::client() const {
  std::lock_guard lock(state_->mutex);
  return state_->client;
}

// Counts calls since the portal was made, not since this wait began: with two Starts recorded, a
// count of 2 returns true at once. False means the limit passed first.
bool ScreenCastPortal::wait_for_call(const std::string& method, int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    int n = 0;
    for (const auto& c : state_->calls) n += c.method == method;
    return n >= count;
  });
}

bool bus_name_has_owner(const std::string& name) {
  // A connection of its own: the process-wide one would keep an earlier test's bus.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return false;
  // The message bus flag makes GLib send the Hello that a bus expects before other calls.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!bus) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  // A gboolean, as g_variant_get() writes a full int for "b". It stays FALSE when the call fails,
  // so false can mean no answer as well as no owner.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

}  // namespace kestrune::testing
