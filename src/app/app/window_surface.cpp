#include "app/window_surface.hpp"

#include <gtk/gtk.h>

#include "app/quit.hpp"
#include "app/window_config.hpp"
#include "base/config_dir.hpp"
#include "base/log.hpp"
#include "desktop/tray.hpp"
#include "ui/reactive.hpp"
#include "video/dockable_parent.hpp"
#include "webview/page_probe.hpp"
#include "webview/window.hpp"

namespace kestrune::app {

namespace {

const base::log::Logger surface_logger("app");

class WindowSurface final : public Surface {
 public:
  explicit WindowSurface(WindowSurfaceOptions options)
      : window_([&] {
          webview::WindowOptions made = window_options();
          made.background = std::move(options.background);
          return made;
        }()),
        keeper_(window_, read_window_state(base::config_dir())) {
    if (options.default_size)
      gtk_window_set_default_size(window_.gtk_window(), options.default_size->first,
                                  options.default_size->second);
    auto shell = std::make_shared<Shell>(*window_shell(window_));
    if (options.adjust_shell) options.adjust_shell(*shell);
    shell_ = std::move(shell);
    window_.on_ready([on_ready = std::move(options.on_ready)] {
      surface_logger.info("window: page ready");
      if (on_ready) on_ready();
    });
    window_.show();
  }

  [[nodiscard]] std::shared_ptr<const Shell> shell() const override { return shell_; }

  void show(ui::Element root) override {
    window_.start(std::move(root));
    probe_ = webview::PageProbe::from_env(window_);  // only for the test suite's journeys
  }

  void write_files() override {
    if (auto written = write_window_state(base::config_dir(), keeper_.current()); !written)
      surface_logger.error("window: window.json not written: {}", written.error().message());
  }

  webview::Window& window() { return window_; }

 private:
  // The UI runtime first: the window and the state's signals live in it.
  ui::Runtime reactive_;
  webview::Window window_;
  WindowStateKeeper keeper_;
  std::shared_ptr<const Shell> shell_;
  std::unique_ptr<webview::PageProbe> probe_;
};

}  // namespace

std::shared_ptr<const Shell> window_shell(webview::Window& window) {
  using components::common::Edge;
  auto shell = std::make_shared<Shell>();
  webview::Window* w = &window;
  shell->setup_tray = [w](std::function<void()> quit_path) {
    desktop::tray::setup({.present = [w] { w->present(); },
                          .close_quits =
                              [w] {
                                w->on_close_request([] { quit(); });
                                // Closed while we still hoped for a tray: with none coming, the
                                // hidden window could only come back through a second launch.
                                if (!w->is_visible()) w->present();
                              },
                          .quit = std::move(quit_path)});
  };
  shell->present = [w] { w->present(); };
  shell->set_zoom = [w](double z) { w->set_zoom(z); };
  shell->set_toolkit_colours = [w](const webview::ToolkitColours& c) { w->set_toolkit_colours(c); };
  shell->on_focus_changed = [w](std::function<void(bool)> fn) { w->on_focus_changed(std::move(fn)); };
  shell->has_dock_parent = [w] {
    return video::native_window::dockable_parent(GTK_WIDGET(w->gtk_window())).has_value();
  };
  shell->controls.begin_move = [w] { w->begin_move(); };
  shell->controls.minimise = [w] { w->minimise(); };
  shell->controls.toggle_maximised = [w] { w->toggle_maximised(); };
  shell->controls.close = [w] {
    if (desktop::tray::TRAY_SHOWING)
      w->hide();
    else
      quit();
  };
  shell->controls.begin_resize = [w](Edge e) { w->begin_resize(static_cast<webview::ResizeEdge>(e)); };
  shell->controls.is_maximised = [w] { return w->is_maximised(); };
  shell->controls.is_fullscreen = [w] { return w->is_fullscreen(); };
  shell->controls.on_resized = [w](std::function<void()> fn) {
    w->on_resized([fn = std::move(fn)](int, int) { fn(); });
  };
  shell->controls.docking_parent = [w] {
    return video::native_window::dockable_parent(GTK_WIDGET(w->gtk_window()));
  };
  shell->controls.metrics = [w] { return w->metrics(); };
  shell->controls.add_event_handler = [w](ui::WindowEventHandler fn) {
    return w->add_event_handler(std::move(fn));
  };
  shell->controls.remove_event_handler = [w](std::uint64_t id) { w->remove_event_handler(id); };
  shell->controls.window_id = w->id();
  shell->controls.identity = w;
  return shell;
}

std::unique_ptr<Surface> make_window_surface(WindowSurfaceOptions options) {
  return std::make_unique<WindowSurface>(std::move(options));
}

webview::Window& window_of(Surface& surface) { return dynamic_cast<WindowSurface&>(surface).window(); }

}  // namespace kestrune::app
