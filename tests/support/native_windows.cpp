/*
 * Lets window tests look at the real X display and end the window managers they used. The X calls
 * share the connection GDK opened, which gdk_xdisplay gets by initialising GTK on first use.
 * find_video_window searches the window tree, and its result can go to raise_video_window and give
 * screen_shot its screen coordinates. WindowManagerScope ends only the managers whose handles were
 * passed to track.
 */
#include "support/native_windows.hpp"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "video/window_manager.hpp"

namespace kestrune::testing {

namespace nw = video::native_window;

namespace {

Display* gdk_xdisplay() {
  // Being static, the outcome is kept for the whole process: a failed first attempt is not
  // repeated.
  static const bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) return nullptr;
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d) ? gdk_x11_display_get_xdisplay(d) : nullptr;
}

// Depth first: a child is compared before its own descendants, and the first match wins. The
// window passed as `at` is not compared itself. A window that vanished makes XQueryTree fail,
// which counts as nothing found here.
std::optional<VideoWindow> search(Display* dpy, Window at, std::string_view title) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, at, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<VideoWindow> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      if (title == name) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy, children[i], &a);
        int rx = 0, ry = 0;
        Window child = 0;
        // Maps the window's own origin to the root: without borders, a child at (10, 20) in a main
        // window at (100, 50) gets root position (110, 70).
        XTranslateCoordinates(dpy, children[i], root, 0, 0, &rx, &ry, &child);
        found = VideoWindow{children[i], at, a.x, a.y, rx, ry, a.width, a.height, a.map_state == IsViewable};
      }
      XFree(name);
    }
    if (!found) found = search(dpy, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<std::string> native_windows_missing() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no X display (DISPLAY is unset; run under xvfb-run)";
  if (!std::ifstream("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"))
    return "no lavapipe (mesa-vulkan-drivers) to draw with";
  if (!gdk_xdisplay()) return "GTK cannot open the X display";
  return std::nullopt;
}

WindowManagerScope::WindowManagerScope()
    : windows_(std::make_shared<nw::Windows>(nw::start_window_manager)) {}

WindowManagerScope::~WindowManagerScope() {
  // The body runs before the members are destroyed, so windows_ is still there while the managers
  // end.
  for (const auto& proxy : proxies_) nw::end_window_manager(proxy);
}

// Windows on one manager share a proxy, so it is stored once and its manager is ended once.
void WindowManagerScope::track(const nw::WindowHandle& handle) {
  for (const auto& p : proxies_)
    if (p == handle.proxy) return;
  proxies_.push_back(handle.proxy);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the deadline, so the condition is checked at least once even with a limit of
    // zero.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // FALSE keeps the iteration from blocking: it runs what is pending, then the loop returns to
    // the condition and the deadline.
    if (gdk_xdisplay())
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<VideoWindow> find_video_window(std::string_view title) {
  Display* dpy = gdk_xdisplay();
  if (!dpy) return std::nullopt;
  // Windows of other tests come and go: one that closes meanwhile must not
  // end this process with BadWindow.
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  XSync(dpy, False);
  auto found = search(dpy, DefaultRootWindow(dpy), title);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return found;
}

void raise_video_window(const VideoWindow& window) {
  Display* dpy = gdk_xdisplay();
  if (!dpy) return;
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  // Raising a child only reorders it among its siblings, so for a docked window the parent has to
  // be raised.
  const unsigned long top = window.parent == DefaultRootWindow(dpy) ? window.id : window.parent;
  XRaiseWindow(dpy, top);
  XSync(dpy, False);
  gdk_x11_display_error_trap_pop_ignored(gdk);
}

std::optional<ScreenShot> screen_shot(int root_x, int root_y, int width, int height) {
  if (!gdk_xdisplay()) return std::nullopt;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, root_x, root_y, width, height);
  if (!shot) return std::nullopt;
  ScreenShot s{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  const int n = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        s.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = px[y * stride + x * n + c];
  g_object_unref(shot);
  return s;
}

bool ScreenShot::save(const std::filesystem::path& png) const {
  std::error_code ec;
  std::filesystem::create_directories(png.parent_path(), ec);
  // The pixbuf borrows rgb without copying or freeing it, so it must be released before the
  // ScreenShot goes. Rows are packed at width * 3, as screen_shot fills them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                               width * 3, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

std::filesystem::path screenshot_dir() {
  if (const char* dir = std::getenv("KESTRUNE_SCREENSHOT_DIR")) return dir;
  return std::filesystem::temp_directory_path() / "kestrune-window-shots";
}

}  // namespace kestrune::testing
