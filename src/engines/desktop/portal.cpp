/*
 * Makes method calls to the desktop portal over D-Bus and waits for the answer, which arrives
 * later as a signal and not in the method's own reply. A caller gets a connection from session(),
 * makes a token, puts it in its arguments and passes both to request(). That function derives the
 * answer's object path from the token, listens there through a SignalStream, makes the call and
 * hands the stream to wait_response(). A Stop, pulled from another thread, ends the call or the
 * wait early. The results come back as a dictionary, which read_session_handle() and member() pick
 * apart with type checks.
 */
#include "desktop/portal.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>

#include "base/log.hpp"
#include "crypto/init.hpp"
#include "desktop/app_id.hpp"

namespace kestrune::desktop::portal {

namespace {

const base::log::Logger logger("portal");

// A window shows what is missing, not the bus's "The name ... was not
// provided by any .service files"; that goes to the log.
Error missing_in_words(const Error& error, const char* iface, const char* method) {
  if (!error.is(ErrorKind::unavailable)) return error;
  logger.info("portal: {}.{} unanswered: {}", iface, method, error.message());
  // Either code means that nobody owns the portal's bus name; any other unavailable error gets the
  // second wording. The code is passed on, so a caller can still tell them apart.
  const bool no_portal =
      error.code() == G_DBUS_ERROR_SERVICE_UNKNOWN || error.code() == G_DBUS_ERROR_NAME_HAS_NO_OWNER;
  return Error(ErrorKind::unavailable,
               no_portal ? "no desktop portal is running" : "the desktop portal does not offer it",
               error.code());
}

}  // namespace

// A missing bus is an error, but a failed registration is just logged and the connection is
// returned all the same.
Result<dbus::Connection> session() {
  auto connected = dbus::session_connection();
  if (!connected) {
    logger.info("portal: no session bus: {}", connected.error().message());
    return fail(Error(ErrorKind::unavailable, "no desktop session bus is running"));
  }
  auto bus = std::move(*connected);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  const std::string app_id(kAppId);
  auto registered = dbus::call(bus.get(), kBusName, kPath, "org.freedesktop.host.portal.Registry", "Register",
                               g_variant_new("(sa{sv})", app_id.c_str(), &options), nullptr, 25000, true);
  if (!registered)
    logger.info("portal: couldn't register app id {}: {}", app_id, registered.error().message());
  return bus;
}

// Sixteen random bytes as 32 hex digits after "kestrune", 40 characters in all. There are no
// hyphens, because the token becomes an element of an object path, which allows letters, digits
// and underscores.
std::string token() {
  crypto::init();
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // The version and variant bits of a random UUID: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8
  // becomes 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string out = "kestrune";
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The unique name ":1.42" with the token "kestrune7f" gives ".../request/1_42/kestrune7f". The
// portal builds the same path on its side, so a difference here would leave the caller listening
// where no answer comes.
std::string request_path_for(const std::string& unique_name, const std::string& token) {
  std::string sender = unique_name;
  sender.erase(0, sender.find_first_not_of(':'));
  for (char& c : sender)
    if (c == '.') c = '_';
  return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
}

Result<std::string> request_path(GDBusConnection* bus, const std::string& token) {
  const char* unique = g_dbus_connection_get_unique_name(bus);
  if (!unique || !*unique) return fail("no D-Bus unique name");
  return request_path_for(unique, token);
}

Stop::Stop() : cancellable_(g_cancellable_new()) {}
Stop::~Stop() { g_object_unref(cancellable_); }
void Stop::pull() { g_cancellable_cancel(cancellable_); }
bool Stop::pulled() const { return g_cancellable_is_cancelled(cancellable_); }

// Signals are delivered to the context that is the thread's default at this moment, so next() and
// the destructor belong on the same thread. The callbacks hold `this`, so the object must not
// move.
SignalStream::SignalStream(GDBusConnection* bus, const char* sender, const char* iface, const char* path)
    : bus_(bus), context_(g_main_context_ref_thread_default()) {
  // Connected before the state is read, so that a close between the two steps is not missed.
  closed_handler_ = g_signal_connect(bus_, "closed", G_CALLBACK(&SignalStream::on_closed), this);
  closed_ = g_dbus_connection_is_closed(bus_);
  subscription_ =
      g_dbus_connection_signal_subscribe(bus_, sender, iface, nullptr, path, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &SignalStream::on_signal, this, nullptr);
  // A sender that leaves the bus never answers: its going ends the stream.
  if (sender)
    owner_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        sender, G_DBUS_SIGNAL_FLAGS_NONE, &SignalStream::on_owner_changed, this, nullptr);
}

SignalStream::~SignalStream() {
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (owner_subscription_) g_dbus_connection_signal_unsubscribe(bus_, owner_subscription_);
  g_signal_handler_disconnect(bus_, closed_handler_);
  // Callbacks already queued for this stream must not run after it is gone.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

void SignalStream::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* member,
                             GVariant* params, gpointer self) {
  // The parameters are lent for the callback alone; the queue needs a reference of its own.
  static_cast<SignalStream*>(self)->queue_.push_back(
      Signal{member ? member : "", dbus::Variant(g_variant_ref(params))});
}

void SignalStream::on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                    GVariant* params, gpointer self) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
  const char* new_owner = nullptr;
  // The arguments are the name, its old owner and its new one. An empty new owner means the name
  // was given up; a handover to another owner leaves the stream open.
  g_variant_get_child(params, 2, "&s", &new_owner);
  if (!new_owner || !*new_owner) static_cast<SignalStream*>(self)->closed_ = true;
}

void SignalStream::on_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
  static_cast<SignalStream*>(self)->closed_ = true;
}

std::optional<SignalStream::Signal> SignalStream::next(const Stop* stop) {
  GSource* stop_source = nullptr;
  if (stop) {
    // Wakes this thread's wait when another thread pulls the stop.
    stop_source = g_cancellable_source_new(stop->cancellable());
    g_source_set_callback(stop_source,
                          G_SOURCE_FUNC(+[](GCancellable*, gpointer) -> gboolean { return G_SOURCE_REMOVE; }),
                          nullptr, nullptr);
    g_source_attach(stop_source, context_);
  }
  while (queue_.empty() && !closed_ && !(stop && stop->pulled())) g_main_context_iteration(context_, TRUE);
  if (stop_source) {
    g_source_destroy(stop_source);
    g_source_unref(stop_source);
  }
  // A pulled stop wins even over signals already queued.
  if (stop && stop->pulled()) return std::nullopt;
  // Signals that came before the close are still delivered.
  while (queue_.empty() && g_main_context_iteration(context_, FALSE)) {
  }
  if (queue_.empty()) return std::nullopt;
  Signal s = std::move(queue_.front());
  queue_.pop_front();
  return s;
}

Result<dbus::Variant> wait_response(SignalStream& responses, const Stop* stop) {
  for (;;) {
    auto signal = responses.next(stop);
    // Tested before the empty signal, because next() returns nothing in both cases and a stop has
    // to be reported as a cancellation.
    if (stop && stop->pulled()) return fail(Error::cancelled("portal request stopped"));
    if (!signal) return fail("portal request closed without a response");
    if (signal->member != "Response" || !g_variant_is_of_type(signal->body.get(), G_VARIANT_TYPE("(ua{sv})")))
      continue;
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(signal->body.get(), "(u@a{sv})", &code, &results);
    // Takes over the reference that "@a{sv}" hands out, so the error returns below release it too.
    dbus::Variant owned(results);
    if (code == 0) return owned;
    if (code == 1) return fail(Error::cancelled("cancelled in the system dialog"));
    return fail(fmt::format("portal error (response code {})", code));
  }
}

Result<dbus::Variant> request(GDBusConnection* bus, const std::string& token, const char* iface,
                              const char* method, GVariant* args, const Stop* stop) {
  // Takes ownership of floating arguments at once, so they are freed even when no request path can
  // be made.
  g_variant_ref_sink(args);
  dbus::Variant owned_args(args);
  auto path = KESTRUNE_TRY(request_path(bus, token));
  // Subscribed before the call, since a quick answer could otherwise arrive with nobody listening.
  // The token must be the one the arguments carry as handle_token.
  SignalStream responses(bus, kBusName, kRequestIface, path.c_str());
  auto reply = dbus::call(bus, kBusName, kPath, iface, method, args, nullptr, 25000, true,
                          stop ? stop->cancellable() : nullptr);
  if (stop && stop->pulled()) return fail(Error::cancelled("portal request stopped"));
  if (!reply) return fail(missing_in_words(reply.error(), iface, method));
  return wait_response(responses, stop);
}

// Accepts the handle as a string or as an object path. A plain string has had no syntax check, so
// "session/1" without its leading slash is refused at the end.
Result<std::string> read_session_handle(GVariant* results) {
  std::optional<std::string> found;
  GVariantIter iter;
  g_variant_iter_init(&iter, results);
  const char* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
    dbus::Variant held(value);
    if (g_strcmp0(name, "session_handle") != 0) continue;
    if (found) return fail("duplicate field `session_handle`");
    if (!g_variant_is_of_type(held.get(), G_VARIANT_TYPE_STRING) &&
        !g_variant_is_of_type(held.get(), G_VARIANT_TYPE_OBJECT_PATH))
      return fail(fmt::format("invalid type for `session_handle`: expected s, found {}",
                              g_variant_get_type_string(held.get())));
    found = g_variant_get_string(held.get(), nullptr);
  }
  if (!found) return fail("missing field `session_handle`");
  std::string text = std::move(*found);
  if (!g_variant_is_object_path(text.c_str()))
    return fail(fmt::format("invalid session handle \"{}\"", text));
  return text;
}

// An absent key is no error: the result then holds an empty Variant, which the caller must test
// before use. A wrong type or a repeated key fails.
Result<dbus::Variant> member(GVariant* dict, const char* key, const char* type) {
  dbus::Variant found;
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
    // Owns the value for this round, so skipped entries are released as well.
    dbus::Variant held(value);
    if (g_strcmp0(name, key) != 0) continue;
    if (found) return fail(fmt::format("duplicate field `{}`", key));
    if (!g_variant_is_of_type(held.get(), G_VARIANT_TYPE(type)))
      return fail(fmt::format("invalid type for `{}`: expected {}, found {}", key, type,
                              g_variant_get_type_string(held.get())));
    found = std::move(held);
  }
  return found;
}

}  // namespace kestrune::desktop::portal
