/*
 * Finds, closes and raises top-level windows over GDK's own X connection, and takes pictures of
 * them through GDK. A search goes by title through the root window's direct children, and waiting
 * repeats that search. A screenshot raises the window and copies its area from the root window, so
 * it shows what is on the screen there; its number of colours then tells a painted page from a
 * blank one.
 */
#include "support/x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "rt/runtime.hpp"

namespace kestrune::testing::x11 {

namespace {

// Null when GDK has no display or runs on another backend such as Wayland; the callers then give
// up quietly.
Display* display() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d) ? gdk_x11_display_get_xdisplay(d) : nullptr;
}

long window_pid(Display* dpy, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  // Xlib hands format 32 data back as longs, even where a long has 64 bits. A window without the
  // property gives 0.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

}  // namespace

std::optional<WindowInfo> find_window(std::string_view title, long pid) {
  Display* dpy = display();
  if (!dpy) return std::nullopt;
  XSync(dpy, False);
  // Other tests' windows come and go on the shared display: one that closes
  // while the list is read must not end this process with BadWindow.
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  Window root = DefaultRootWindow(dpy);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<WindowInfo> found;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) {
    // The trap must be popped on this way out too, or it would go on swallowing errors.
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return std::nullopt;
  }
  // The children come in stacking order from the bottom, so of two matching windows the lower one
  // is found.
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      // With pid 0 any process will do. The property is read only after the title matches, which
      // spares a round trip for the other windows.
      if (title == name && (pid == 0 || window_pid(dpy, children[i]) == pid)) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy, children[i], &a);
        // The parent is the root window, so x and y are screen coordinates, as screenshot needs
        // them.
        found = WindowInfo{children[i], a.x, a.y, a.width, a.height, a.map_state == IsViewable};
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return found;
}

std::optional<WindowInfo> wait_for_window(std::string_view title, bool viewable,
                                          std::chrono::milliseconds limit, long pid) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto w = find_window(title, pid);
    // Waiting for a window that is not viewable still needs it to exist: one that is gone does not
    // count.
    if (w && w->viewable == viewable) return w;
    // Checked after the search, so even a limit of 0 gets one try.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool request_close(unsigned long id) {
  Display* dpy = display();
  if (!dpy) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers to the client that created the window. True says
  // the event was sent, not that the program closed.
  const bool sent = XSendEvent(dpy, id, False, NoEventMask, &e) != 0;
  XFlush(dpy);
  return sent;
}

void raise(const WindowInfo& window) {
  Display* dpy = display();
  if (!dpy) return;
  XRaiseWindow(dpy, window.id);
  XSync(dpy, False);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
       std::chrono::steady_clock::now() < until;) {
    // FALSE keeps each iteration from blocking, so the quarter of a second holds.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<std::size_t> screenshot(const WindowInfo& window, const std::filesystem::path& png) {
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return std::nullopt;
  raise(window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, window.x, window.y, window.width, window.height);
  if (!shot) return std::nullopt;
  std::filesystem::create_directories(png.parent_path());
  gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
  std::set<std::uint32_t> colours;
  const int n = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  // Looks at every second pixel of every second row, a quarter of the picture: 640 x 360 takes
  // 57600 lookups.
  for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 2)
    for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 2) {
      // Rows lie `stride` bytes apart, which can be more than width * n because of padding.
      const guchar* p = px + y * stride + x * n;
      colours.insert(static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2]);
    }
  g_object_unref(shot);
  return colours.size();
}

std::optional<std::size_t> screenshot_painted(const WindowInfo& window, const std::filesystem::path& png,
                                              const std::function<void()>& between,
                                              std::chrono::milliseconds limit) {
  std::optional<std::size_t> colours;
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    between();
    colours = screenshot(window, png);
    // A failed shot ends the tries at once; 20 colours or fewer still count as blank.
    if (!colours || *colours > 20u) break;
  }
  return colours;
}

std::optional<std::size_t> shoot_own_window(const std::filesystem::path& png) {
  using namespace std::chrono_literals;
  // The process id keeps out windows of the same title that belong to tests running in parallel.
  auto shot = wait_for_window("Kestrune", true, 20s, ::getpid());
  if (!shot) return std::nullopt;
  // The condition never holds, so each run of the UI loop lasts its 300 ms.
  return screenshot_painted(*shot, png, [] { rt::run_ui_until([] { return false; }, 300ms); });
}

}  // namespace kestrune::testing::x11
