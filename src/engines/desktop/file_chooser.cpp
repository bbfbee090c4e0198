/*
 * Asks the user for files or folders through the desktop portal and, when that gives no usable
 * answer, through a fallback chooser. The portal_ functions and the pickers of DesktopDialogs fill
 * in a Choice and end in choose(), which awaits ask_portal() and turns to the fallback if the
 * reply isn't marked answered. ask_portal() subscribes to the Response signal, sends the call and
 * waits on a oneshot channel, which on_response() or a failed on_reply() fills. The waiting
 * coroutine and the pending call share the Request.
 */
#include "desktop/file_chooser.hpp"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "desktop/default_app.hpp"
#include "rt/channel.hpp"

namespace kestrune::desktop::file_chooser {

namespace fs = std::filesystem;

namespace {

const base::log::Logger logger("file_chooser");

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";

using Answer = std::optional<fs::path>;

// What the portal made of a request: the user's choice, or nothing usable
// (no portal, no chooser in it, or a failure), when another chooser asks.
struct PortalReply {
  // A cancel is answered with `chosen` empty, so the user isn't asked a second time by the
  // fallback.
  bool answered = false;
  Chosen chosen;
};

// One portal request on a connection of its own (a closed session bus must
// not end the program, as the shared connection would). The Response signal
// is watched on the handle path before the call goes out, so an answer that
// overtakes the call's reply is still seen.
struct Request {
  // Owned: the constructor takes over the caller's reference and the destructor closes and
  // releases it.
  GDBusConnection* bus = nullptr;
  GCancellable* cancel = g_cancellable_new();
  guint subscription = 0;
  rt::OneshotSender<PortalReply> done;

  Request(GDBusConnection* connection, rt::OneshotSender<PortalReply> sender)
      : bus(connection), done(std::move(sender)) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    // Unsubscribes while the connection still exists. The subscription holds a bare `this`, so it
    // must not outlast the object.
    stop();
    // The close is asynchronous and not waited for, so the destructor doesn't block the UI thread.
    // GIO keeps its own reference until it is done.
    g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
    g_object_unref(bus);
    g_object_unref(cancel);
  }

  // Watches `handle`'s Response (and only it). Signals already queued for an
  // earlier subscription are dropped by GDBus once it is gone.
  void watch(const char* handle) {
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription =
        g_dbus_connection_signal_subscribe(bus, kPortal, "org.freedesktop.portal.Request", "Response", handle,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
  }

  // Called on the UI thread when the answer is in or the waiting task is gone.
  void stop() {
    // May run twice, from Stop and then from the destructor: cancelling again has no effect, and a
    // zero `subscription` is skipped. Cancelling also ends a method call whose reply is still out.
    g_cancellable_cancel(cancel);
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = 0;
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* params, gpointer data) {
    auto* self = static_cast<Request*>(data);
    // g_variant_get() below needs exactly this type, so a signal of another shape is dropped
    // first.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    PortalReply reply;
    // 1 is the user's cancel; any other end but 0 is the portal's failure.
    reply.answered = code == 0 || code == 1;
    if (!reply.answered) logger.warn("file_chooser: the portal's chooser ended with code {}", code);
    const gchar** uris = nullptr;
    // "^a&s" allocates the array alone and its strings stay inside `results`. That is why `uris`
    // gets a plain g_free() and `results` is kept until the paths have been copied.
    if (code == 0 && g_variant_lookup(results, "uris", "^a&s", &uris) && uris) {
      std::vector<fs::path> files;
      // A URI that isn't a local file converts to null and is skipped. If none is left, `chosen`
      // stays empty and the caller sees the same as after a cancel.
      for (const gchar** uri = uris; *uri; ++uri)
        if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
          files.emplace_back(file);
          g_free(file);
        }
      if (!files.empty()) reply.chosen = std::move(files);
    }
    g_free(uris);
    g_variant_unref(results);
    self->done.send(std::move(reply));
  }

  // The call's reply names the request object; a portal older than the
  // handle_token convention may pick another path, which is watched then.
  static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    // The pending call holds a shared_ptr of its own on the heap, so the Request exists until this
    // callback has run, even if the waiting coroutine is long gone. `held` drops that reference on
    // return.
    std::unique_ptr<std::shared_ptr<Request>> held(static_cast<std::shared_ptr<Request>*>(data));
    Request& self = **held;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // A cancelled call means stop() has run and nobody waits for this reply. After any other
      // error the empty reply ends the wait in ask_portal() and sends choose() to its fallback.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        logger.info("file_chooser: no portal chooser: {}", error ? error->message : "");
        self.done.send(PortalReply{});
      }
      if (error) g_error_free(error);
      return;
    }
    const gchar* handle = nullptr;
    // "&o" borrows the string from `reply`, which must therefore be released after watch() has
    // used it.
    g_variant_get(reply, "(&o)", &handle);
    // After stop() there must be no new subscription, so both signs of it are checked. `expected`
    // is a std::string, so the comparison is of text, not of pointers.
    if (self.subscription && !g_cancellable_is_cancelled(self.cancel) && handle != self.expected)
      self.watch(handle);
    g_variant_unref(reply);
  }

  std::string expected;  // the handle path the portal documents for our token
};

// The documented request path: the sender's unique name without ":" and with
// "_" for ".", then the token.
[[nodiscard]] std::string request_path(GDBusConnection* bus, const std::string& token) {
  // Example: the unique name ":1.42" and the token "kestrune1_0000beef" give a path ending in
  // "/request/1_42/kestrune1_0000beef".
  const char* unique = g_dbus_connection_get_unique_name(bus);
  std::string sender = unique && unique[0] == ':' ? unique + 1 : (unique ? unique : "");
  for (char& c : sender)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

// The caller owns the connection, and ask_portal() passes it on to the Request. Null leads to an
// unanswered reply, so a desktop without a session bus still gets the fallback chooser.
[[nodiscard]] GDBusConnection* open_session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus = nullptr;
  if (address) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!bus) {
    logger.info("file_chooser: no session bus for the portal: {}", error ? error->message : "");
    if (error) g_error_free(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// Example: a filter "Images" with the patterns *.png and *.jpg becomes ("Images", [(0, "*.png"),
// (0, "*.jpg")]). The result is a floating value, which the options builder takes over.
GVariant* filter_list(const std::vector<FileFilter>& filters) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa(us))"));
  for (const auto& filter : filters) {
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    for (const auto& glob : filter.patterns) g_variant_builder_add(&patterns, "(us)", 0u, glob.c_str());
    // Adding `&patterns` also ends that builder, so it needs no clearing; each filter starts a new
    // one.
    g_variant_builder_add(&list, "(sa(us))", filter.name.c_str(), &patterns);
  }
  return g_variant_builder_end(&list);
}

// The portal's OpenFile or SaveFile for `choice`.
rt::Task<PortalReply> ask_portal(Choice choice) {
  // No structured bindings in coroutines: GCC 12 mislays them in the frame.
  GDBusConnection* bus = open_session_bus();
  if (!bus) co_return PortalReply{};
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  switch (choice.mode) {
    case Choice::Mode::open_one:
      g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
      break;
    case Choice::Mode::open_many:
      g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
      break;
    case Choice::Mode::folder:
      g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
      break;
    case Choice::Mode::save:
      g_variant_builder_add(&options, "{sv}", "current_name",
                            g_variant_new_string(choice.current_name.c_str()));
      break;
  }
  if (!choice.filters.empty())
    g_variant_builder_add(&options, "{sv}", "filters", filter_list(choice.filters));
  static std::atomic<unsigned> serial{0};
  // The token becomes the last element of an object path, so it is kept to letters, digits and
  // "_". The serial tells this process's requests apart: the third gets a token such as
  // "kestrune3_0000beef".
  const std::string token = fmt::format("kestrune{}_{:08x}", ++serial, g_random_int());
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  auto channel = rt::oneshot<PortalReply>();
  auto rx = std::move(channel.second);
  // From here the Request owns `bus` and the sending end, while the coroutine keeps the receiving
  // end.
  auto request = std::make_shared<Request>(bus, std::move(channel.first));
  // Has to be set before the call goes out, because on_reply() compares the returned handle with
  // it.
  request->expected = request_path(bus, token);
  request->watch(request->expected.c_str());
  // A folder pick goes through OpenFile as well, told apart by its "directory" option.
  const char* method = choice.mode == Choice::Mode::save ? "SaveFile" : "OpenFile";
  // The empty string stands where the parent window would be named, and g_variant_new() ends the
  // `options` builder. The default time-out of -1 covers the method's reply, which brings just the
  // handle. The user's choice arrives later as a signal, so the dialog may stay open for as long
  // as it takes.
  g_dbus_connection_call(bus, kPortal, kPath, kChooser, method,
                         g_variant_new("(ssa{sv})", "", choice.title.c_str(), &options),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, request->cancel,
                         &Request::on_reply, new std::shared_ptr<Request>(request));
  // Whatever ends the wait (an answer, or this task dropped) ends the request.
  struct Stop {
    std::shared_ptr<Request> request;
    ~Stop() { request->stop(); }
  } stop{request};
  auto reply = co_await rx.recv();
  // A channel that ends without a value counts as unanswered, like a failed call.
  co_return reply ? std::move(*reply) : PortalReply{};
}

// The first chosen path only.
rt::Task<Answer> choose_one(Choice choice, Chooser fallback) {
  auto all = co_await choose(std::move(choice), std::move(fallback));
  // A cancel and an empty list both come out as no path, so front() is reached with at least one
  // entry.
  if (!all || all->empty()) co_return std::nullopt;
  co_return all->front();
}

}  // namespace

rt::Task<Chosen> choose(Choice choice, Chooser fallback) {
  // Passed as a copy, because the fallback still needs `choice` when the portal doesn't answer.
  auto reply = co_await ask_portal(choice);
  if (reply.answered) co_return std::move(reply.chosen);
  logger.info("file_chooser: GTK's own chooser asks instead of the portal");
  // An empty std::function would throw when called, so GTK's chooser takes its place.
  if (!fallback) fallback = gtk_choose;
  co_return co_await fallback(std::move(choice));
}

rt::Task<Answer> portal_save_file(std::string title, std::string suggested_name,
                                  std::vector<FileFilter> filters, Chooser fallback) {
  co_return co_await choose_one(Choice{.mode = Choice::Mode::save,
                                       .title = std::move(title),
                                       .current_name = std::move(suggested_name),
                                       .filters = std::move(filters)},
                                std::move(fallback));
}

rt::Task<Answer> portal_open_file(std::string title, std::vector<FileFilter> filters, Chooser fallback) {
  co_return co_await choose_one(
      Choice{.mode = Choice::Mode::open_one, .title = std::move(title), .filters = std::move(filters)},
      std::move(fallback));
}

rt::Task<Chosen> portal_open_files(std::string title, std::vector<FileFilter> filters, Chooser fallback) {
  co_return co_await choose(
      Choice{.mode = Choice::Mode::open_many, .title = std::move(title), .filters = std::move(filters)},
      std::move(fallback));
}

// Defaults for a Dialogs that doesn't override them: the open and send pickers answer like a
// cancel, while save_file_as() drops the filters and relies on save_file().
rt::Task<Answer> Dialogs::open_file(std::vector<FileFilter>) { co_return std::nullopt; }
rt::Task<Chosen> Dialogs::open_files(std::vector<FileFilter>) { co_return std::nullopt; }
rt::Task<Answer> Dialogs::save_file_as(std::string suggested_name, std::vector<FileFilter>) {
  co_return co_await save_file(std::move(suggested_name));
}

rt::Task<Chosen> Dialogs::pick_to_send(std::string, bool) { co_return std::nullopt; }

namespace {

// Each picker copies `fallback_` into its own call, so one object can serve any number of dialogs
// and keeps its chooser for the next.
class DesktopDialogs final : public Dialogs {
 public:
  explicit DesktopDialogs(Chooser fallback) : fallback_(std::move(fallback)) {}
  rt::Task<std::optional<fs::path>> choose_folder(std::string title) override {
    co_return co_await choose_one(Choice{.mode = Choice::Mode::folder, .title = std::move(title)}, fallback_);
  }
  rt::Task<std::optional<fs::path>> save_file(std::string suggested_name) override {
    co_return co_await portal_save_file("Save file", std::move(suggested_name), {}, fallback_);
  }
  rt::Task<std::optional<fs::path>> open_file(std::vector<FileFilter> filters) override {
    co_return co_await portal_open_file(std::string(), std::move(filters), fallback_);
  }
  rt::Task<Chosen> open_files(std::vector<FileFilter> filters) override {
    co_return co_await portal_open_files(std::string(), std::move(filters), fallback_);
  }
  rt::Task<Answer> save_file_as(std::string suggested_name, std::vector<FileFilter> filters) override {
    co_return co_await portal_save_file(std::string(), std::move(suggested_name), std::move(filters),
                                        fallback_);
  }
  rt::Task<Chosen> pick_to_send(std::string title, bool folder) override {
    // Files may be picked several at a time, but a folder pick doesn't set "multiple".
    co_return co_await choose(
        Choice{.mode = folder ? Choice::Mode::folder : Choice::Mode::open_many, .title = std::move(title)},
        fallback_);
  }
  void open(const fs::path& path, std::function<void(std::string)> failed) override {
    default_app::open(path.string(), "the folder", std::move(failed));
  }

 private:
  Chooser fallback_;
};

}  // namespace

// An empty `fallback` is stored as it is; choose() replaces it at each call.
std::shared_ptr<Dialogs> desktop_dialogs(Chooser fallback) {
  return std::make_shared<DesktopDialogs>(std::move(fallback));
}

}  // namespace kestrune::desktop::file_chooser
