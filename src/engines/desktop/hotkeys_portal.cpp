// The GlobalShortcuts portal session: one "hotkey-portal" thread creates the
// session, binds the three shortcuts, reports the keys the desktop gave them
// and then turns Activated and Deactivated into on_action(). Every outcome
// reaches the UI only as an event on the hotkey queue.

#include <fmt/format.h>

#include "base/log.hpp"
#include "desktop/hotkeys.hpp"
#include "desktop/portal.hpp"
#include "rt/glib_loop.hpp"
#include "rt/owned_thread.hpp"

namespace kestrune::desktop::hotkeys {

using models::hotkeys::HotkeyAction;
using models::hotkeys::HotkeyStatus;
using models::hotkeys::kActions;

namespace {

const base::log::Logger logger("hotkeys::platform");

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// The reason the Keybinds tab shows after "Global keybinds aren't available.":
// a sentence of its own, with the cause in brackets.
std::string unavailable(std::string_view cause) {
  return fmt::format("Your desktop doesn't offer global shortcuts to apps ({}).", cause);
}

// What configure_shortcuts() needs from the portal thread's session: the connection it runs on and
// the handle that names it to the portal.
struct Session {
  dbus::Connection bus;
  std::string handle;
};
// Filled once the shortcuts are bound and reported; until then configure_shortcuts() answers that
// nothing is connected.
OnceCell<Session> SESSION;

// Gives back a floating reference, which the g_variant_new() or builder call it is passed to takes
// over. The type is stated outright, so an empty list still makes a valid a{sv}.
GVariant* string_dict(std::initializer_list<std::pair<const char*, std::string>> members) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, value] : members)
    g_variant_builder_add(&b, "{sv}", key, g_variant_new_string(value.c_str()));
  return g_variant_builder_end(&b);
}

// An a(sa{sv}) list of shortcuts as the portal reports it.
Result<platform::Shortcuts> read_shortcuts(GVariant* list) {
  platform::Shortcuts out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* id = nullptr;
  GVariant* props = nullptr;
  // The "&s" lends a pointer into the list, while "@a{sv}" hands over a new reference each round.
  // That reference is wrapped at once, before the lookups below can leave the function early.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    dbus::Variant held(props);
    platform::ShortcutInfo info;
    // A property that is absent leaves its field unset; an error from either lookup gives up the
    // whole list.
    auto description = KESTRUNE_TRY(portal::member(held.get(), "description", "s"));
    auto trigger = KESTRUNE_TRY(portal::member(held.get(), "trigger_description", "s"));
    if (description) info.description = g_variant_get_string(description.get(), nullptr);
    if (trigger) info.trigger_description = g_variant_get_string(trigger.get(), nullptr);
    // The id is copied into a string here, since the lent pointer is good only as long as the
    // list.
    out.emplace_back(id, std::move(info));
  }
  return out;
}

// Registers the same ids that from_id() reads, so an id coming back in a signal finds its action
// again.
GVariant* shortcut_list() {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (HotkeyAction action : kActions) {
    const std::string id(shortcut_id(action));
    g_variant_builder_add(&list, "(s@a{sv})", id.c_str(),
                          string_dict({{"description", std::string(description(action))}}));
  }
  return g_variant_builder_end(&list);
}

// Whether a signal belongs to this session. Child 0 must be an object path, so callers check the
// body's type first.
bool ours(GVariant* body, const std::string& handle) {
  const char* session = nullptr;
  g_variant_get_child(body, 0, "&o", &session);
  return handle == session;
}

// Steps up to the end of listening; the error is why the session ended.
Error run_session(const portal::Stop& stop) {
  auto connected = portal::session();
  if (!connected) return connected.error();
  std::shared_ptr<Session> session = std::make_shared<Session>(Session{std::move(*connected), {}});
  GDBusConnection* bus = session->bus.get();

  // Token `a` names the request and goes both to portal::request() and into the options, where the
  // two must agree. Token `b` is for the session itself and stays distinct from it.
  const std::string a = portal::token(), b = portal::token();
  auto created = portal::request(
      bus, a, kShortcuts, "CreateSession",
      g_variant_new("(@a{sv})", string_dict({{"handle_token", a}, {"session_handle_token", b}})), &stop);
  if (!created) return created.error();
  auto handle = portal::read_session_handle(created->get());
  if (!handle) return handle.error();
  session->handle = std::move(*handle);

  // The desktop's signals for this session, subscribed before the bind.
  portal::SignalStream signals(bus, portal::kBusName, kShortcuts, portal::kPath);

  const std::string c = portal::token();
  auto bound = portal::request(bus, c, kShortcuts, "BindShortcuts",
                               g_variant_new("(o@a(sa{sv})s@a{sv})", session->handle.c_str(), shortcut_list(),
                                             "", string_dict({{"handle_token", c}})),
                               &stop);
  if (!bound) return bound.error();
  auto list = portal::member(bound->get(), "shortcuts", "a(sa{sv})");
  if (!list) return list.error();
  platform::Shortcuts shortcuts;
  // A reply without a "shortcuts" member leaves the list empty, and report() then shows each
  // action without a trigger.
  if (*list) {
    auto read = read_shortcuts(list->get());
    if (!read) return read.error();
    shortcuts = std::move(*read);
  }
  platform::report(shortcuts);
  // Copied because the next line moves `session` away, and the loop below still compares handles.
  const std::string my_handle = session->handle;
  (void)SESSION.set(std::move(session));

  // Runs until the stream gives no further signal. The error returned after the loop is also what
  // a quit produces, and session_thread() drops it in that case.
  while (auto signal = signals.next(&stop)) {
    GVariant* body = signal->body.get();
    const bool activated = signal->member == "Activated";
    // The body's type is checked before any child is read, because g_variant_get_child() needs a
    // format that matches. Here the children are session handle, shortcut id, timestamp and
    // options; a signal of another shape is skipped.
    if ((activated || signal->member == "Deactivated") &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(osta{sv})"))) {
      if (!ours(body, my_handle)) continue;
      const char* id = nullptr;
      g_variant_get_child(body, 1, "&s", &id);
      // An id that is none of the three is ignored. Activated counts as the press and Deactivated
      // as the release, which is what opens and closes push-to-talk.
      if (auto action = from_id(id)) on_action(*action, activated);
    } else if (signal->member == "ShortcutsChanged" &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(oa(sa{sv}))"))) {
      if (!ours(body, my_handle)) continue;
      dbus::Variant changed(g_variant_get_child_value(body, 1));
      // The new list goes through report() whole, so an action it no longer names loses its
      // trigger. If it can't be read, no event is sent and the last status stands.
      if (auto read = read_shortcuts(changed.get())) platform::report(*read);
    }
  }
  return Error("portal connection closed");
}

// `stop` is quit's: it ends any wait on the portal.
void session_thread(const portal::Stop& stop) {
  // The lambda bounds the life of the thread's main context: it exists before run_session() makes
  // its connection and subscriptions, outlasts them, and is gone before the outcome is reported.
  const Error error = [&] {
    const rt::ThreadMainContext own_context;
    return run_session(stop);
  }();
  if (stop.pulled()) return;  // quit: nothing to tell
  logger.warn("global hotkeys unavailable (GlobalShortcuts portal): {}", error.message());
  emit(HotkeyStatus::unavailable(unavailable(error.message())));
}

}  // namespace

namespace platform {

void start() {
  // Shared by the thread's body and the quit callback, so it lives until both have let go of it,
  // whichever finishes last.
  auto stop = std::make_shared<portal::Stop>();
  if (!rt::spawn_owned(
          "hotkey-portal", [stop] { session_thread(*stop); }, [stop] { stop->pull(); }))
    emit(HotkeyStatus::unavailable(
        "Kestrune couldn't start its global shortcuts (no thread could be started)."));
}

}  // namespace platform

std::optional<std::string> configure_shortcuts() {
  auto session = SESSION.get();
  if (!session) return "Global shortcuts aren't connected.";
  auto reply =
      dbus::call(session->bus.get(), portal::kBusName, portal::kPath, kShortcuts, "ConfigureShortcuts",
                 g_variant_new("(os@a{sv})", session->handle.c_str(), "", string_dict({})), nullptr);
  // An accepted call is the only success. Whatever the error was, the user gets the same advice,
  // as the cause would not help them set a key.
  if (reply) return std::nullopt;
  return "Your desktop can't open its shortcut editor from here — set them in your system settings' "
         "Shortcuts page "
         "(look for Kestrune).";
}

}  // namespace kestrune::desktop::hotkeys
