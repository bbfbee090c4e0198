/*
 * Lends one cached GTK clipboard to short operations under a mutex and turns GTK's callback-style
 * requests into awaitable tasks. Copying hands GTK a heap copy of the text, which GTK reads on
 * demand and releases through a callback once the content is replaced. A read allocates a oneshot
 * sender, passes it to GTK as user data and waits; the GTK callback takes it over, and if it sends
 * nothing the read yields no value.
 */
#include "desktop/clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <mutex>

#include "base/log.hpp"
#include "rt/channel.hpp"

namespace kestrune::desktop::clipboard {

namespace {

const base::log::Logger clipboard_logger("clipboard::desktop");

std::mutex CLIPBOARD_MUTEX;
GtkClipboard* CLIPBOARD = nullptr;

// Awaits one GTK clipboard request: `request` starts it with a callback and
// the heap sender that callback completes.
template <class T, class Start>
rt::Task<std::optional<T>> request(Start start) {
  auto [tx, rx] = rt::oneshot<T>();
  auto* sender = new rt::OneshotSender<T>(std::move(tx));
  // with() runs the lambda before it returns, so capturing locals by reference holds up. The await
  // below comes after the mutex is released; awaiting under it would block other clipboard calls
  // until GTK answered.
  bool started = with([&](GtkClipboard* c) { start(c, sender); });
  // The operation did not run, so no callback will take over the sender.
  if (!started) {
    delete sender;
    co_return std::nullopt;
  }
  co_return co_await rx.recv();
}

}  // namespace

bool with(const std::function<void(GtkClipboard*)>& op) {
  // The mutex is not recursive and stays held while `op` runs, so `op` must not call with() or
  // set_text().
  std::lock_guard lock(CLIPBOARD_MUTEX);
  if (!CLIPBOARD) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
      clipboard_logger.warn("clipboard unavailable: {}", "no display server is reachable");
      return false;
    }
    CLIPBOARD = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (!CLIPBOARD) {
      clipboard_logger.warn("clipboard unavailable: {}", "the display offers no clipboard");
      return false;
    }
  }
  op(CLIPBOARD);
  return true;
}

void set_text(std::string_view text) {
  with([text](GtkClipboard* c) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    int n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);
    // The view is only good during this call, while GTK asks for the data later, at each paste.
    auto* owned = new std::string(text);
    const gboolean taken = gtk_clipboard_set_with_data(
        c, targets, static_cast<guint>(n),
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer p) {
          const auto& s = *static_cast<std::string*>(p);
          gtk_selection_data_set_text(data, s.data(), static_cast<gint>(s.size()));
        },
        [](GtkClipboard*, gpointer p) { delete static_cast<std::string*>(p); }, owned);
    gtk_target_table_free(targets, n);
    // On refusal GTK ignores both callbacks, so the copy is freed here; after success the clear
    // callback frees it.
    if (!taken) {
      delete owned;
      clipboard_logger.warn("clipboard: copy failed");
      return;
    }
    // A clipboard manager may keep the text once the program has quit.
    gtk_clipboard_set_can_store(c, nullptr, 0);
  });
}

rt::Task<std::optional<std::string>> read_text() {
  return request<std::string>([](GtkClipboard* c, rt::OneshotSender<std::string>* sender) {
    gtk_clipboard_request_text(
        c,
        [](GtkClipboard*, const gchar* text, gpointer p) {
          std::unique_ptr<rt::OneshotSender<std::string>> s(static_cast<rt::OneshotSender<std::string>*>(p));
          if (text) s->send(text);
        },
        sender);
  });
}

rt::Task<std::optional<std::string>> read_image_png() {
  return request<std::string>([](GtkClipboard* c, rt::OneshotSender<std::string>* sender) {
    gtk_clipboard_request_image(
        c,
        [](GtkClipboard*, GdkPixbuf* image, gpointer p) {
          std::unique_ptr<rt::OneshotSender<std::string>> s(static_cast<rt::OneshotSender<std::string>*>(p));
          gchar* buffer = nullptr;
          gsize size = 0;
          // A missing image and a failed PNG encode both leave the sender unused, so the caller
          // gets none.
          if (image && gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr)) {
            s->send(std::string(buffer, size));
            g_free(buffer);
          }
        },
        sender);
  });
}

rt::Task<std::vector<std::string>> read_files() {
  using Paths = std::vector<std::string>;
  auto paths = co_await request<Paths>([](GtkClipboard* c, rt::OneshotSender<Paths>* sender) {
    gtk_clipboard_request_uris(
        c,
        [](GtkClipboard*, gchar** uris, gpointer p) {
          std::unique_ptr<rt::OneshotSender<Paths>> s(static_cast<rt::OneshotSender<Paths>*>(p));
          Paths out;
          for (gchar** u = uris; u && *u; ++u) {
            // Entries that are not local file URIs give null and are skipped; escapes are decoded,
            // so "%20" becomes a space.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
              out.emplace_back(path);
              g_free(path);
            }
          }
          s->send(std::move(out));
        },
        sender);
  });
  co_return paths ? std::move(*paths) : Paths{};
}

std::function<void()> copy_button(std::string text) {
  return [text = std::move(text)] { set_text(text); };
}

}  // namespace kestrune::desktop::clipboard
