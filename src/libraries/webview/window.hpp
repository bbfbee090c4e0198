#pragma once
// The desktop window shell: one GTK window holding the web view that shows
// the component tree, with custom URL schemes, user scripts, zoom, window
// state and move/resize drags. When the page's web process ends, the page is
// loaded again and built from the mounted tree; after the third end within a
// minute the window says so instead. GTK must be initialised and a
// ui::Runtime must exist on this (the main) thread.
//
//   webview::Window window({.title = "Kestrune", .min_width = 900, .min_height = 650, .decorated = false});
//   window.start(ui::component(App));   // App renders once the page is ready
//   window.show();
//   webview::run_main_loop();
//
// The page loads from the window's making on, while the program builds the rest.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/scheme.hpp"
#include "ui/element.hpp"
#include "ui/window_events.hpp"

struct _GtkWidget;
struct _GtkWindow;

namespace kestrune::ui {
class Renderer;
}  // namespace kestrune::ui

namespace kestrune::webview {

// Every member has an initializer: designated initializers may leave any out.
struct WindowOptions {
  std::string title = "Kestrune";
  int min_width = 0;  // logical pixels; 0: no minimum
  int min_height = 0;
  bool decorated = true;
  std::span<const unsigned char> icon_png{};  // empty, or not a PNG: no icon
  // Scripts added to every page load before the interpreter runs.
  std::vector<std::string> head_scripts{};
  // Extra URL schemes ("kestrune-media"); handlers may answer later from any thread.
  std::vector<std::pair<std::string, base::scheme::Handler>> schemes{};
  // Named asset handlers of the page's own origin, by path prefix
  // ("/kestrune-fonts/"); they too may answer later from any thread.
  std::vector<std::pair<std::string, base::scheme::Handler>> assets{};
  double zoom = 1.0;
  // A CSS colour ("#1e1f22") for the window and the web view until the page
  // paints, so the first frames show the theme rather than the toolkit's
  // light grey; empty or unreadable: the toolkit's.
  std::string background{};
  // With no key, button, wheel or pointer movement in the window for this
  // long the page's animations hold too, until the next input; zero: never.
  std::chrono::milliseconds hold_animations_after{std::chrono::seconds(10)};
};

// The colours of what the toolkit draws for the page itself: the open list
// of a <select> is a GTK popup that no page style reaches. CSS colours
// ("#2b2d31", "rgba(19, 17, 26, 0.82)"); each is laid over `base`, so a
// translucent theme colour still gives an opaque list. An unreadable one
// leaves the toolkit's.
struct ToolkitColours {
  std::string base{};        // what lies under the others
  std::string background{};  // the list
  std::string text{};
  std::string hover{};     // the row under the pointer
  std::string selected{};  // the chosen row, drawn with `selected_text`
  std::string selected_text{};
  std::string border{};
  bool operator==(const ToolkitColours&) const = default;
};

enum class ResizeEdge : std::uint8_t {
  north_west,
  north,
  north_east,
  west,
  east,
  south_west,
  south,
  south_east
};

class Window {
 public:
  explicit Window(WindowOptions options);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  // The page starts loading when the window is made; `root` is mounted at
  // once if the page is ready, else when it reports it is.
  void start(ui::Element root);
  // Called once the root is mounted (after every page load).
  void on_ready(std::function<void()> fn);

  void show();
  void hide();
  void present();  // show, raise and focus
  void minimise();
  void toggle_maximised();
  void set_fullscreen(bool on);
  void set_urgent(bool on);
  [[nodiscard]] bool is_maximised() const;
  [[nodiscard]] bool is_fullscreen() const;
  [[nodiscard]] bool is_visible() const;
  [[nodiscard]] bool has_focus() const;

  // Interactive move or resize driven by the pointer button held now.
  void begin_move();
  void begin_resize(ResizeEdge edge);

  // What the window manager's close does; without a handler it hides the window.
  void on_close_request(std::function<void()> fn);
  // Asks for the same as the window manager's close (a title bar's close button).
  void request_close();
  void on_focus_changed(std::function<void(bool focused)> fn);
  void on_visibility_changed(std::function<void(bool visible)> fn);
  // The inner size after each change, in logical pixels.
  void on_resized(std::function<void(int width, int height)> fn);
  // Every native event of this window goes to every handler registered here,
  // in the order they were added; a handler may remove itself or others.
  [[nodiscard]] std::uint64_t add_event_handler(ui::WindowEventHandler handler);
  void remove_event_handler(std::uint64_t registration);
  // This window's id in its events, unique in the process.
  [[nodiscard]] std::uint64_t id() const;
  // The inner size in physical pixels and the scale factor, now.
  [[nodiscard]] ui::WindowMetrics metrics() const;

  void set_zoom(double level);
  [[nodiscard]] double zoom() const;
  void set_toolkit_colours(const ToolkitColours& colours);

  // The X11 window id (0 on other windowing systems), for docking native windows.
  [[nodiscard]] std::uint64_t native_id() const;
  [[nodiscard]] _GtkWindow* gtk_window() const;
  [[nodiscard]] _GtkWidget* web_view() const;
  // Null until the root is mounted (once start() has it and the page is ready).
  [[nodiscard]] ui::Renderer* renderer() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The GTK main loop of the program.
void run_main_loop();
void quit_main_loop();

}  // namespace kestrune::webview
