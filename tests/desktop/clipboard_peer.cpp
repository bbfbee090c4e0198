// Another program on the clipboard, for the clipboard tests:
//   clipboard_peer read-text            prints the clipboard's text and ends
//   clipboard_peer own-image W H RRGGBB  offers a W x H image of one colour
//   clipboard_peer own-files PATH...     offers the files as a uri list
// The owning modes print "ready" once they hold the clipboard and serve it
// until they are stopped.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::vector<std::string> uris;
}

int main(int argc, char** argv) {
  if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const std::string mode = argv[1];
  if (mode == "read-text") {
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    std::printf("%s\n", text ? text : "<none>");
    g_free(text);
    return 0;
  }
  if (mode == "own-image" && argc == 5) {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, std::atoi(argv[2]), std::atoi(argv[3]));
    gdk_pixbuf_fill(image, static_cast<guint32>(std::strtoul(argv[4], nullptr, 16)) << 8 | 0xff);
    gtk_clipboard_set_image(clipboard, image);
  } else if (mode == "own-files") {
    for (int i = 2; i < argc; ++i) {
      gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
      uris.emplace_back(uri);
      g_free(uri);
    }
    static const GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
    gtk_clipboard_set_with_data(
        clipboard, targets, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
          std::vector<gchar*> list;
          for (auto& u : uris) list.push_back(u.data());
          list.push_back(nullptr);
          gtk_selection_data_set_uris(data, list.data());
        },
        nullptr, nullptr);
  } else {
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
