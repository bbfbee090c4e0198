/*
 * Answers the desktop notification interface on a bus and keeps what clients sent. BusService
 * passes each method call to State::handle, which records it under the mutex, wakes the waiting
 * methods through `changed`, and then replies. The getters hand out copies taken under the same
 * mutex. click and dismiss only emit signals and leave the records as they are.
 */
#include "support/notification_service.hpp"

#include <condition_variable>
#include <mutex>

#include "support/bus_service.hpp"

namespace kestrune::testing {

namespace {

// The argument types here must agree with the format strings in State::handle, which unpack the
// calls and build the replies.
constexpr const char* kXml = R"xml(<node>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
 </interface>
</node>)xml";

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kIface = "org.freedesktop.Notifications";

}  // namespace

// The mutex guards both lists and next_id; `changed` is signalled after each addition to a list.
struct NotificationService::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Notify> notifies;
  std::vector<std::uint32_t> closes;
  std::uint32_t next_id = 1;
  std::unique_ptr<BusService> service;

  void handle(const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (method == "Notify") {
      Notify n;
      const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      // The "&s" strings are borrowed from params and copied below, while the actions iterator and
      // the hints are owned here and have to be released.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &n.replaces_id, &icon, &summary, &body, &actions,
                    &hints, &n.expire_timeout);
      n.app_name = app;
      n.app_icon = icon;
      n.summary = summary;
      n.body = body;
      const char* a = nullptr;
      while (g_variant_iter_next(actions, "&s", &a)) n.actions.emplace_back(a);
      g_variant_iter_free(actions);
      GVariantIter it;
      g_variant_iter_init(&it, hints);
      const char* key = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        // The name is kept whatever the value's type. A "suppress-sound" hint sent as a string
        // therefore shows up in hint_names but leaves suppress_sound empty.
        n.hint_names.emplace_back(key);
        if (g_strcmp0(key, "desktop-entry") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
          n.desktop_entry = g_variant_get_string(value, nullptr);
        if (g_strcmp0(key, "suppress-sound") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
          n.suppress_sound = g_variant_get_boolean(value);
        // Each round hands over a new reference to the value, so leaving the loop early would leak
        // it.
        g_variant_unref(value);
      }
      g_variant_unref(hints);
      {
        std::lock_guard lock(mutex);
        // Two new notifications get 1 and 2; one that replaces 1 is answered 1 again, and the next
        // new one still gets 3.
        n.id = n.replaces_id != 0 ? n.replaces_id : next_id++;
        notifies.push_back(n);
        changed.notify_all();
      }
      // The reply follows the recording, so a client that has its answer can already be found in
      // notifies().
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    } else {
      // Everything but Notify lands here, which holds while the XML declares just two methods; a
      // third needs its own branch.
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      {
        std::lock_guard lock(mutex);
        closes.push_back(id);
        changed.notify_all();
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Sent after the reply, and for any id, whether or not it was given out. Reason 3 marks a
      // close the client asked for; dismiss sends 2.
      service->emit(kPath, kIface, "NotificationClosed", g_variant_new("(uu)", id, 3u));
    }
  }
};

NotificationService::NotificationService() : state_(std::make_shared<State>()) {
  state_->service = std::make_unique<BusService>(
      std::vector<std::string>{kIface}, std::vector<BusService::Object>{{kPath, kXml}},
      [s = state_.get()](const std::string&, const std::string&, const std::string&,
                         const std::string& method, GVariant* params,
                         GDBusMethodInvocation* invocation) { s->handle(method, params, invocation); });
}

// Destroys the service while the State its callback points to is still whole.
NotificationService::~NotificationService() { state_->service.reset(); }

bool NotificationService::ok() const { return state_->service->ok(); }

std::vector<NotificationService::Notify> NotificationService::notifies() const {
  std::lock_guard lock(state_->mutex);
  return state_->notifies;
}

std::vector<std::uint32_t> NotificationService::closes() const {
  std::lock_guard lock(state_->mutex);
  return state_->closes;
}

bool NotificationService::wait_for_notifies(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The count is the total since construction, so calls that came before the wait satisfy it at
  // once. False means the limit passed first.
  return state_->changed.wait_for(lock, limit, [&] { return state_->notifies.size() >= count; });
}

bool NotificationService::wait_for_closes(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->closes.size() >= count; });
}

void NotificationService::click(std::uint32_t id, const std::string& action) {
  state_->service->emit(kPath, kIface, "ActionInvoked", g_variant_new("(us)", id, action.c_str()));
}

void NotificationService::dismiss(std::uint32_t id) {
  state_->service->emit(kPath, kIface, "NotificationClosed", g_variant_new("(uu)", id, 2u));
}

}  // namespace kestrune::testing
