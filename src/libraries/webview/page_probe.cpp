/*
 * Serves line-based JSON requests over a Unix stream socket from GLib's main loop. The "incoming"
 * handler turns an admitted peer into a shared Connection and calls read_next, whose callback
 * hands the line to handle_line. The answer, given at once or by run_script later, goes out
 * through reply, which starts the next read; so a connection has one request in hand at a time and
 * the answers keep the order of the requests. The pending read or running script holds the shared
 * pointer, and the connection closes when the last copy goes.
 */
#include "webview/page_probe.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"
#include "webview/log.hpp"
#include "webview/window.hpp"

namespace kestrune::webview {

namespace {

// Owns one reference to each of its three GLib objects and borrows the window. The destructor
// hands all three to GLib unchecked, so they must be set before the last shared copy goes.
struct Connection {
  GSocketConnection* socket = nullptr;
  GDataInputStream* in = nullptr;
  GCancellable* cancel = nullptr;
  Window* window = nullptr;

  ~Connection() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    g_object_unref(in);
    g_io_stream_close(G_IO_STREAM(socket), nullptr, nullptr);
    g_object_unref(socket);
  }
};

void read_next(const std::shared_ptr<Connection>& conn);

// Answers are small and the driver reads each before it asks again, so a
// blocking write on the main thread cannot stall it.
void reply(const std::shared_ptr<Connection>& conn, const ui::Json& answer) {
  // dump() without an indent escapes the newlines inside strings, so the one added here is the
  // only one and ends the answer.
  const std::string line = answer.dump() + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn->socket));
  // After a failed write no new read starts, so nothing holds the connection any longer and it
  // closes.
  if (!g_output_stream_write_all(out, line.data(), line.size(), nullptr, conn->cancel, nullptr)) return;
  read_next(conn);
}

ui::Json failure(std::string_view why) { return {{"ok", false}, {"error", why}}; }

ui::Json geometry(const Window& window) {
  GtkWidget* view = window.web_view();
  GdkWindow* surface = gtk_widget_get_window(view);
  if (!surface) return failure("the window is not realised");
  int x = 0, y = 0;
  gdk_window_get_origin(surface, &x, &y);
  GtkAllocation area;
  gtk_widget_get_allocation(view, &area);
  const int scale = gtk_widget_get_scale_factor(view);
  // A view with a GdkWindow of its own already has its corner as the origin; one that draws in its
  // parent's window needs its offset added. With origin 100, offset 20 and scale 2, x is 200 in
  // the first case and 240 in the second.
  return {{"ok", true},
          {"value",
           {{"x", (x + (gtk_widget_get_has_window(view) ? 0 : area.x)) * scale},
            {"y", (y + (gtk_widget_get_has_window(view) ? 0 : area.y)) * scale},
            {"width", area.width * scale},
            {"height", area.height * scale},
            {"zoom", window.zoom()},
            {"scale", scale}}}};
}

// Both parameters are taken by value: the coroutine outlives handle_line, and its copy of conn
// keeps the connection open until the answer is written.
rt::Task<void> run_script(std::shared_ptr<Connection> conn, std::string script) {
  ui::Eval call = ui::eval(std::move(script));
  auto answer = co_await call.result();
  reply(conn, answer ? ui::Json{{"ok", true}, {"value", *answer}} : failure(answer.error().message()));
}

void handle_line(const std::shared_ptr<Connection>& conn, std::string_view line) {
  // With exceptions off, a malformed line parses to a discarded value, which is no object, so bad
  // JSON gets the same answer as a bare number.
  const ui::Json request = ui::Json::parse(line, nullptr, false);
  if (!request.is_object()) return reply(conn, failure("a request is one JSON object per line"));
  if (request.contains("geometry")) return reply(conn, geometry(*conn->window));
  const auto script = request.find("script");
  if (script == request.end() || !script->is_string()) return reply(conn, failure("unknown request"));
  if (!conn->window->renderer()) return reply(conn, failure("the page is not ready"));
  ui::spawn_root(run_script(conn, script->get<std::string>()));
}

void read_next(const std::shared_ptr<Connection>& conn) {
  g_data_input_stream_read_line_async(
      conn->in, G_PRIORITY_DEFAULT, conn->cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap copy made for the C callback, so it is freed on every way out. An
        // empty line is not the end of the stream: it comes as a non-null string and gets a
        // failure answer.
        std::unique_ptr<std::shared_ptr<Connection>> self(static_cast<std::shared_ptr<Connection>*>(data));
        gsize length = 0;
        char* line =
            g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
        if (!line) return;  // closed, failed or cancelled: the connection goes
        const std::string text(line, length);
        g_free(line);
        handle_line(*self, text);
      },
      new std::shared_ptr<Connection>(conn));
}

// Only this user's processes may read the page.
bool same_user(GSocketConnection* socket) {
  GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(socket), nullptr);
  if (!peer) return false;
  const bool same = g_credentials_get_unix_user(peer, nullptr) == ::getuid();
  g_object_unref(peer);
  return same;
}

}  // namespace

struct PageProbe::Impl {
  Window* window = nullptr;
  GSocketService* service = nullptr;
  std::string path;

  ~Impl() {
    if (service) {
      g_socket_service_stop(service);
      g_socket_listener_close(G_SOCKET_LISTENER(service));
      g_object_unref(service);
    }
    if (!path.empty()) ::unlink(path.c_str());
  }
};

PageProbe::PageProbe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PageProbe::~PageProbe() = default;

std::unique_ptr<PageProbe> PageProbe::from_env(Window& window) {
  const auto path = base::env::get("KESTRUNE_PAGE_PROBE");
  if (!path || path->empty()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->window = &window;
  struct stat existing {};
  // A socket file left at the path would make the bind fail. lstat does not follow links and only
  // a socket is removed, so a regular file or a link stays and listening fails with a logged
  // error.
  if (::lstat(path->c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path->c_str());
  const mode_t old_mask = ::umask(0177);  // the socket file is born owner-only
  GSocketAddress* address = g_unix_socket_address_new(path->c_str());
  impl->service = g_socket_service_new();
  GError* error = nullptr;
  const bool listening =
      g_socket_listener_add_address(G_SOCKET_LISTENER(impl->service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  ::umask(old_mask);
  g_object_unref(address);
  if (!listening) {
    logger.error("ui: the page probe cannot listen on {}: {}", *path,
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    return nullptr;
  }
  // Set only once listening has succeeded: the destructor unlinks this path, and must not remove a
  // file that this probe did not create.
  impl->path = *path;
  g_signal_connect(
      impl->service, "incoming",
      G_CALLBACK(+[](GSocketService*, GSocketConnection* socket, GObject*, gpointer data) -> gboolean {
        if (!same_user(socket)) {
          logger.warn("ui: the page probe refused a process of another user");
          return FALSE;
        }
        auto conn = std::make_shared<Connection>();
        // The service keeps its reference only for the signal, so the connection takes its own.
        conn->socket = G_SOCKET_CONNECTION(g_object_ref(socket));
        conn->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket)));
        conn->cancel = g_cancellable_new();
        conn->window = static_cast<Impl*>(data)->window;
        read_next(conn);
        return TRUE;
      }),
      impl.get());
  g_socket_service_start(impl->service);
  logger.info("ui: page probe listening on {}", *path);
  return std::unique_ptr<PageProbe>(new PageProbe(std::move(impl)));
}

}  // namespace kestrune::webview
