/*
 * Plays the desktop portal's GlobalShortcuts interface on the bus with scripted response codes and
 * shortcuts, and records what the client asked for. Session and bind calls are answered twice: the
 * method return carries a request path, then `respond` delivers the outcome. The bus handler and
 * the test's accessors meet in `State` under one mutex. The session handle stored by CreateSession
 * is the one later signals carry by default.
 */
#include "support/shortcuts_portal.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "support/bus_service.hpp"
#include "support/portal_request.hpp"

namespace kestrune::testing {

namespace {

using portal_request::mangle;
using portal_request::option;

// `handle_call` reads arguments by position, so their order here matters: for BindShortcuts the
// list is child 1 and the options child 3. A method added here without a branch of its own would
// be counted as a configure call.
constexpr const char* kShortcutsXml = R"xml(<node>
 <interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="BindShortcuts">
   <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
  </method>
  <method name="ConfigureShortcuts">
   <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
  </method>
  <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
 </interface>
</node>)xml";

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kIface = "org.freedesktop.portal.GlobalShortcuts";

// Gives a floating reference, which the builder or g_variant_new call that receives it takes over.
// The id doubles as the description, and a shortcut without a trigger gets no
// "trigger_description": {"mute", none} becomes ("mute", {"description": "mute"}).
GVariant* shortcut_list(const ShortcutsPortal::Shortcuts& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& [id, trigger] : shortcuts) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(id.c_str()));
    if (trigger)
      g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(trigger->c_str()));
    // Adding `&props` for an `a{sv}` also ends that builder, so it needs no clearing.
    g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &props);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

struct ShortcutsPortal::State {
  Options options;
  mutable std::mutex mutex;
  std::condition_variable changed;
  // Empty until the first CreateSession; a later one replaces it.
  std::optional<std::string> handle;
  bool bound = false;
  // Id and description of each shortcut in the latest BindShortcuts call.
  std::vector<std::pair<std::string, std::string>> bind_request;
  std::vector<std::string> registered;
  int configure_calls = 0;
  std::unique_ptr<BusService> service;

  void respond(const std::string& sender, const std::string& token, std::uint32_t code, GVariant* results) {
    portal_request::respond(*service, sender, token, code, results);
  }

  void handle_call(const std::string& sender, const std::string& method, GVariant* params,
                   GDBusMethodInvocation* invocation) {
    if (method == "Register") {
      const char* id = nullptr;
      // `&s` borrows the string from `params`, so the id is copied into `registered` while the
      // call is still being handled.
      g_variant_get_child(params, 0, "&s", &id);
      std::lock_guard lock(mutex);
      registered.emplace_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (method == "CreateSession") {
      GVariant* opts = g_variant_get_child_value(params, 0);
      const std::string token = option(opts, "handle_token");
      const std::string session = "/org/freedesktop/portal/desktop/session/" + mangle(sender) + "/" +
                                  option(opts, "session_handle_token");
      g_variant_unref(opts);
      // `respond` is not given this constant path; it works from the sender and the client's token
      // alone.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/x/y"));
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
      {
        // Stored before the response goes out, so a client acting on that response can already be
        // sent signals for its session. It is stored whatever `create_code` says, even for a
        // scripted refusal.
        std::lock_guard lock(mutex);
        handle = session;
      }
      respond(sender, token, options.create_code, g_variant_builder_end(&results));
    } else if (method == "BindShortcuts") {
      GVariant* list = g_variant_get_child_value(params, 1);
      GVariant* opts = g_variant_get_child_value(params, 3);
      const std::string token = option(opts, "handle_token");
      std::vector<std::pair<std::string, std::string>> sent;
      GVariantIter it;
      g_variant_iter_init(&it, list);
      const char* id = nullptr;
      GVariant* props = nullptr;
      // `id` is borrowed from the list and copied at once, while `@a{sv}` hands over a new
      // reference to `props` that has to be released on each pass.
      while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
        sent.emplace_back(id, option(props, "description"));
        g_variant_unref(props);
      }
      g_variant_unref(list);
      g_variant_unref(opts);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/x/z"));
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
      // Without scripted shortcuts the response has no "shortcuts" entry at all, which differs
      // from an entry holding an empty list.
      if (options.bound) g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list(*options.bound));
      respond(sender, token, options.bind_code, g_variant_builder_end(&results));
      // Recorded only after `respond`, so when `wait_for_bind` returns true the response has
      // already been issued and `bind_request` is filled.
      std::lock_guard lock(mutex);
      bind_request = std::move(sent);
      bound = true;
      changed.notify_all();
    } else {
      {
        std::lock_guard lock(mutex);
        ++configure_calls;
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
};

ShortcutsPortal::ShortcutsPortal(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  // The registry interface is always served; leaving out the other plays a desktop without global
  // shortcuts.
  std::vector<std::string> interfaces{portal_request::kRegistryXml};
  if (state_->options.global_shortcuts) interfaces.emplace_back(kShortcutsXml);
  // The callback holds a plain pointer to the state, so the service must not outlive it.
  state_->service =
      portal_request::serve(std::move(interfaces), std::bind_front(&State::handle_call, state_.get()));
}

// Ends the service first, while the mutex and records its callbacks use still exist.
ShortcutsPortal::~ShortcutsPortal() { state_->service.reset(); }

bool ShortcutsPortal::ok() const { return state_->service->ok(); }

std::optional<std::string> ShortcutsPortal::session_handle() const {
  std::lock_guard lock(state_->mutex);
  return state_->handle;
}

bool ShortcutsPortal::wait_for_bind(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The predicate makes a bind that came before this call count at once. `bound` is never cleared,
  // so after the first bind later waits do not block.
  return state_->changed.wait_for(lock, limit, [&] { return state_->bound; });
}

std::vector<std::pair<std::string, std::string>> ShortcutsPortal::bind_request() const {
  std::lock_guard lock(state_->mutex);
  return state_->bind_request;
}

std::vector<std::string> ShortcutsPortal::registered() const {
  std::lock_guard lock(state_->mutex);
  return state_->registered;
}

int ShortcutsPortal::configure_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->configure_calls;
}

void ShortcutsPortal::activated(const std::string& id, bool pressed,
                                const std::optional<std::string>& session) {
  // A given `session` lets a test signal for a session other than the stored one. "/none" is still
  // a valid object path, as the `o` format requires, when no session was created.
  const std::string handle = session ? *session : session_handle().value_or("/none");
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  // The varargs must match the format exactly: `t` reads 64 bits, hence the explicit guint64, and
  // `a{sv}` takes the builder's address.
  state_->service->emit(kPath, kIface, pressed ? "Activated" : "Deactivated",
                        g_variant_new("(osta{sv})", handle.c_str(), id.c_str(), guint64{1234}, &opts));
}

void ShortcutsPortal::shortcuts_changed(const Shortcuts& shortcuts) {
  const std::string handle = session_handle().value_or("/none");
  // The `@` takes the finished list as a value, where `activated` passes a builder.
  state_->service->emit(kPath, kIface, "ShortcutsChanged",
                        g_variant_new("(o@a(sa{sv}))", handle.c_str(), shortcut_list(shortcuts)));
}

}  // namespace kestrune::testing
