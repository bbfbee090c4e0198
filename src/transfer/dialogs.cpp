// The desktop portal's file chooser (org.freedesktop.portal.FileChooser) over
// D-Bus, and xdg-open for received files.

#include <gio/gio.h>

#include <memory>

#include "rt/channel.hpp"
#include "transfer/engine.hpp"
#include "transfer/log.hpp"

namespace kestrune::transfer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";

// One request: the call's answer names a Request object whose Response
// signal carries the chosen URIs.
struct Pending {
  rt::OneshotSender<std::optional<fs::path>> done;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;

  void finish(std::optional<fs::path> answer) {
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = 0;
    done.send(std::move(answer));
  }
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  guint32 code = 1;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &code, &results);
  std::optional<fs::path> answer;
  if (code == 0 && results) {
    const gchar** uris = nullptr;
    if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) {
      if (gchar* file = g_filename_from_uri(uris[0], nullptr, nullptr)) {
        answer = fs::path(file);
        g_free(file);
      }
    }
    g_free(uris);
  }
  if (results) g_variant_unref(results);
  pending->finish(std::move(answer));
}

rt::Task<std::optional<fs::path>> ask(const char* method, std::string title, GVariant* options) {
  // No structured bindings in coroutines: GCC 12 mislays them in the frame.
  auto channel = rt::oneshot<std::optional<fs::path>>();
  auto tx = std::move(channel.first);
  auto rx = std::move(channel.second);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    logger.warn("transfer: no session bus for the file chooser: {}", error ? error->message : "");
    if (error) g_error_free(error);
    g_variant_unref(g_variant_ref_sink(options));
    co_return std::nullopt;
  }
  auto pending = std::make_shared<Pending>(Pending{std::move(tx), bus, 0});
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPath, kChooser, method,
                                                g_variant_new("(ss@a{sv})", "", title.c_str(), options),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    logger.warn("transfer: the file chooser failed: {}", error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(bus);
    co_return std::nullopt;
  }
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  pending->subscription = g_dbus_connection_signal_subscribe(
      bus, kPortal, "org.freedesktop.portal.Request", "Response", handle, nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
      on_response, pending.get(), nullptr);
  g_variant_unref(reply);
  auto answer = co_await rx.recv();
  if (pending->subscription) g_dbus_connection_signal_unsubscribe(bus, pending->subscription);
  g_object_unref(bus);
  co_return answer ? *answer : std::nullopt;
}

class DesktopDialogs final : public Dialogs {
 public:
  rt::Task<std::optional<fs::path>> choose_folder(std::string title) override {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "directory", g_variant_new_boolean(TRUE));
    co_return co_await ask("OpenFile", std::move(title), g_variant_builder_end(&b));
  }
  rt::Task<std::optional<fs::path>> save_file(std::string suggested_name) override {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "current_name", g_variant_new_string(suggested_name.c_str()));
    co_return co_await ask("SaveFile", "Save file", g_variant_builder_end(&b));
  }
  void open(const fs::path& path) override {
    const gchar* argv[] = {"xdg-open", path.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &error)) {
      logger.warn("transfer: couldn't open {}: {}", path.string(), error ? error->message : "");
      if (error) g_error_free(error);
    }
  }
};

}  // namespace

std::shared_ptr<Dialogs> desktop_dialogs() { return std::make_shared<DesktopDialogs>(); }

}  // namespace kestrune::transfer
