// The yardstick of the benchmarks: a bare GTK window with one WebKitGTK web
// view that loads an empty page and says "ready" once loaded.
//   --textarea       the page holds one focused <textarea> instead, and
//                    "ready" is followed by the web view's top-left corner on
//                    the screen, so that a benchmark can type into it;
//   --page FILE      the page is the HTML in FILE (a benchmark's stand-in
//                    for the program's screen, with as many text rows);
//   --size WxH       the window's size (default 900x650).
// KESTRUNE_WEB_RENDERING=cpu draws without GPU compositing, as the program
// does under that switch (WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER); unset
// or "gpu", WebKit's default policy stays. The policy taken is printed first
// ("policy never" or "policy default"), so a run can be told apart.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kEmptyPage = "<!doctype html><html><body></body></html>";
constexpr const char* kTextareaPage =
    "<!doctype html><html><body style=\"margin:0;background:#222;color:#eee\">"
    "<textarea autofocus style=\"margin:20px;width:600px;height:120px;font:16px sans-serif;"
    "background:#333;color:#eee\"></textarea></body></html>";

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  int x = 0, y = 0;
  if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(view))) gdk_window_get_origin(w, &x, &y);
  std::printf("ready %d %d\n", x, y);
  std::fflush(stdout);
}

bool cpu_drawing() {
  const char* mode = std::getenv("KESTRUNE_WEB_RENDERING");
  return mode && std::strcmp(mode, "cpu") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool textarea = false;
  const char* page_file = nullptr;
  int width = 900, height = 650;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--textarea") == 0) textarea = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--page") == 0) page_file = argv[i + 1];
    if (std::strcmp(argv[i], "--size") == 0 && std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2) {
      std::fprintf(stderr, "bare_webview: --size takes WIDTHxHEIGHT, not %s\n", argv[i + 1]);
      return 2;
    }
  }
  gchar* page = nullptr;
  if (page_file) {
    GError* error = nullptr;
    if (!g_file_get_contents(page_file, &page, nullptr, &error)) {
      std::fprintf(stderr, "bare_webview: %s\n", error->message);
      g_error_free(error);
      return 2;
    }
  }
  const bool cpu = cpu_drawing();
  std::printf("policy %s\n", cpu ? "never" : "default");
  std::fflush(stdout);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new();
  if (cpu)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            page       ? page
                            : textarea ? kTextareaPage
                                       : kEmptyPage,
                            nullptr);
  g_free(page);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
