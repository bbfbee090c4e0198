/*
 * Shares one cached GTK clipboard under a mutex and wraps GTK's callback requests as awaitable
 * tasks, with heap senders carrying each answer back. An image read runs in stages: ask which
 * types are offered, pick one, fetch its encoded bytes, then decode them to RGBA on a blocking
 * thread. Size limits apply to the encoded bytes and to the pixel count in the header, and
 * fetching and decoding have separate timeouts. Failures along the way end as an empty result,
 * with a warning for timeouts and an unreachable clipboard.
 */
#include "desktop/clipboard.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/log.hpp"
#include "rt/channel.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"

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
  // The lambda finishes inside with(), so its references to locals stay valid, and the mutex is
  // free again before the await. From here the GTK callback owns the sender, unless with() reports
  // that nothing was started.
  bool started = with([&](GtkClipboard* c) { start(c, sender); });
  if (!started) {
    delete sender;
    co_return std::nullopt;
  }
  co_return co_await rx.recv();
}

}  // namespace

bool with(const std::function<void(GtkClipboard*)>& op) {
  // Held during `op` as well, and not recursive: an operation that called with() again would lock
  // up.
  std::lock_guard lock(CLIPBOARD_MUTEX);
  if (!CLIPBOARD) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
      clipboard_logger.warn("clipboard unavailable: {}", "no display server is reachable");
      return false;
    }
    CLIPBOARD = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    // The slot stays null on failure, so a later call makes a fresh attempt.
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
    // GTK fetches the text at paste time, long after the caller's view may be gone, so the
    // callbacks work on this copy.
    auto* owned = new std::string(text);
    const gboolean taken = gtk_clipboard_set_with_data(
        c, targets, static_cast<guint>(n),
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer p) {
          const auto& s = *static_cast<std::string*>(p);
          gtk_selection_data_set_text(data, s.data(), static_cast<gint>(s.size()));
        },
        [](GtkClipboard*, gpointer p) { delete static_cast<std::string*>(p); }, owned);
    gtk_target_table_free(targets, n);
    // A refused offer means that GTK will not call the clear callback, so ownership is still here.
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
          // Null means that the content could not be had as text; the sender then goes unused and
          // the caller gets none.
          if (text) s->send(text);
        },
        sender);
  });
}

namespace {

// The image type to ask the owner for: PNG when offered, else the first
// offered type some gdk-pixbuf loader reads.
GdkAtom pick_image_target(GdkAtom* atoms, gint count) {
  GdkAtom chosen = GDK_NONE;
  GSList* formats = gdk_pixbuf_get_formats();
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    const std::string_view type = name ? name : "";
    // PNG wins wherever it stands in the list: for "image/jpeg", "image/png" the first pass picks
    // JPEG and the second replaces it. The break skips the g_free at the end of the loop, hence
    // the one here.
    if (type == "image/png") {
      chosen = atoms[i];
      g_free(name);
      break;
    }
    if (chosen == GDK_NONE && type.starts_with("image/")) {
      for (GSList* f = formats; f && chosen == GDK_NONE; f = f->next) {
        gchar** mimes = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(f->data));
        for (gchar** m = mimes; m && *m; ++m)
          if (type == *m) chosen = atoms[i];
        g_strfreev(mimes);
      }
    }
    g_free(name);
  }
  // Only the list itself belongs to the caller; the formats in it stay with gdk-pixbuf.
  g_slist_free(formats);
  return chosen;
}

// Refuses a picture whose header announces more than the bound, before its
// pixels are decoded.
struct SizeBound {
  std::uint64_t max_pixels = 0;
  bool refused = false;
};
void bound_image_size(GdkPixbufLoader* loader, gint width, gint height, gpointer user) {
  auto& bound = *static_cast<SizeBound*>(user);
  // Signs are tested before the casts, since a negative value would turn into a huge unsigned one.
  // The 64-bit product cannot overflow for two positive gints. With a bound of 1,000,000, a 1000 x
  // 1000 picture passes and 1001 x 1000 is refused.
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > bound.max_pixels) {
    bound.refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // a size of 0 stops the loader before decoding
  }
}

// Asks for the offered types, then for the bytes of the chosen one.
rt::Task<std::optional<EncodedImage>> request_image(std::size_t max_bytes) {
  using Atom = GdkAtom;
  auto target = co_await request<Atom>([](GtkClipboard* c, rt::OneshotSender<Atom>* sender) {
    gtk_clipboard_request_targets(
        c,
        [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer p) {
          std::unique_ptr<rt::OneshotSender<Atom>> s(static_cast<rt::OneshotSender<Atom>*>(p));
          if (GdkAtom chosen = atoms ? pick_image_target(atoms, count) : GDK_NONE; chosen != GDK_NONE)
            s->send(chosen);
        },
        sender);
  });
  // Nothing usable was offered, or the clipboard could not be reached.
  if (!target) co_return std::nullopt;
  struct Asked {
    GdkAtom target;
    std::size_t max_bytes;
    rt::OneshotSender<EncodedImage> sender;
  };
  auto [tx, rx] = rt::oneshot<EncodedImage>();
  // Bundles what the callback needs, as it has no captures and may run after this function has
  // suspended. The owner can change between the two requests; the chosen type may then yield no
  // data, which ends as none.
  auto* asked = new Asked{*target, max_bytes, std::move(tx)};
  const bool started = with([&](GtkClipboard* c) {
    gtk_clipboard_request_contents(
        c, asked->target,
        [](GtkClipboard*, GtkSelectionData* data, gpointer p) {
          std::unique_ptr<Asked> a(static_cast<Asked*>(p));
          gint length = 0;
          const guchar* bytes = data ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
          // GTK reports a failed transfer with a negative length, so the sign is checked before
          // the cast. A length equal to the limit is accepted.
          if (!bytes || length <= 0 || static_cast<std::size_t>(length) > a->max_bytes) return;
          gchar* type = gdk_atom_name(a->target);
          a->sender.send(EncodedImage{
              std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)),
              type ? type : ""});
          g_free(type);
        },
        asked);
  });
  if (!started) {
    delete asked;
    co_return std::nullopt;
  }
  co_return co_await rx.recv();
}

}  // namespace

rt::Task<std::optional<EncodedImage>> read_encoded_image(std::chrono::milliseconds timeout,
                                                         std::size_t max_bytes) {
  // One timeout covers both requests. The outer result tells whether time ran out; the optional
  // inside it may still be empty, and that case is passed on without a warning.
  auto image = co_await rt::timeout(timeout, request_image(max_bytes));
  if (!image) {
    clipboard_logger.warn("clipboard: the image was not read: {}", image.error().message());
    co_return std::nullopt;
  }
  co_return std::move(*image);
}

std::optional<Pixels> decode_image(std::string_view bytes, std::uint64_t max_pixels) {
  if (bytes.empty()) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeBound bound{max_pixels, false};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(bound_image_size), &bound);
  // Fed in slices, so that a header announcing too many pixels stops the
  // load before the picture data is decoded.
  constexpr std::size_t kSlice = 64u << 10;
  bool wrote = true;
  for (std::size_t at = 0; at < bytes.size() && wrote && !bound.refused; at += kSlice) {
    // The last slice is shorter: 150,000 bytes go in as 65,536, 65,536 and 18,928.
    const std::size_t n = std::min(kSlice, bytes.size() - at);
    wrote =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n, nullptr) != 0;
  }
  // Closing is required even after a failed write. A short input may only be parsed at this point,
  // so the size handler can still fire here and `refused` has to be read after it.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != 0;
  GdkPixbuf* pixbuf = wrote && closed && !bound.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Pixels> out;
  if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
    // The loader owns `pixbuf`, while gdk_pixbuf_add_alpha returns a new object. Taking a
    // reference in the first case lets both end with the same unref. Added alpha is fully opaque.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                       : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    if (rgba && gdk_pixbuf_get_n_channels(rgba) == 4) {
      const auto w = static_cast<std::size_t>(gdk_pixbuf_get_width(rgba));
      const auto h = static_cast<std::size_t>(gdk_pixbuf_get_height(rgba));
      const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      Pixels image{std::string(w * h * 4, '\0'), w, h};
      // Source rows may be padded to `stride`, while the output is tightly packed: at width 3, row
      // 1 starts at output byte 12. Copying only w * 4 bytes also avoids reading past a last row
      // that lacks padding.
      for (std::size_t y = 0; y < h; ++y)
        std::memcpy(image.rgba.data() + y * w * 4, pixels + y * stride, w * 4);
      out = std::move(image);
    }
    if (rgba) g_object_unref(rgba);
  }
  g_object_unref(loader);
  return out;
}

namespace {

// The job is a named local: g++ 12 destroys a capturing lambda built inside
// a co_await expression twice.
rt::Task<std::optional<Pixels>> decode_off_thread(std::string bytes, std::uint64_t max_pixels) {
  // The job owns the bytes, so the worker thread does not depend on the caller's buffer.
  auto job = [bytes = std::move(bytes), max_pixels] { return decode_image(bytes, max_pixels); };
  co_return co_await rt::spawn_blocking(std::move(job));
}

}  // namespace

rt::Task<std::optional<Pixels>> read_image(ImageLimits limits) {
  auto encoded = co_await read_encoded_image(limits.read_timeout, limits.max_encoded_bytes);
  if (!encoded) co_return std::nullopt;
  // This limit starts only after the fetch, so the whole read may take up to the sum of both.
  // decode_image() does not watch the clock itself; its size bound is what limits the work.
  auto decoded = co_await rt::timeout(limits.decode_timeout,
                                      decode_off_thread(std::move(encoded->bytes), limits.max_pixels));
  if (!decoded) {
    clipboard_logger.warn("clipboard: the image was not decoded: {}", decoded.error().message());
    co_return std::nullopt;
  }
  co_return std::move(*decoded);
}

rt::Task<std::vector<std::string>> read_files() {
  using Paths = std::vector<std::string>;
  auto paths = co_await request<Paths>([](GtkClipboard* c, rt::OneshotSender<Paths>* sender) {
    gtk_clipboard_request_uris(
        c,
        [](GtkClipboard*, gchar** uris, gpointer p) {
          std::unique_ptr<rt::OneshotSender<Paths>> s(static_cast<rt::OneshotSender<Paths>*>(p));
          Paths out;
          // A null list counts as empty, and URIs that do not name a local file are left out.
          for (gchar** u = uris; u && *u; ++u) {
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
  // The handler keeps its own text, so it can be clicked repeatedly and outlive the caller.
  return [text = std::move(text)] { set_text(text); };
}

}  // namespace kestrune::desktop::clipboard
