#include "video/dockable_parent.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string_view>

namespace kestrune::video::native_window {

std::optional<std::uint64_t> dockable_parent(GtkWidget* main_window) {
  if (!main_window) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(main_window);
  // The back-end by its display type: only X11 windows can hold ours.
  if (!display || std::string_view(G_OBJECT_TYPE_NAME(display)) != "GdkX11Display") return std::nullopt;
  GdkWindow* window = gtk_widget_get_window(main_window);
  if (!window) return std::nullopt;  // not realised yet
#ifdef GDK_WINDOWING_X11
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(window));
#else
  return std::nullopt;
#endif
}

}  // namespace kestrune::video::native_window
