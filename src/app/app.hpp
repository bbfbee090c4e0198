#pragma once
// App, the root component: its first render creates the one AppState,
// restores it and starts every long-lived piece of work of the client, in a
// fixed order (the hooks below); every render then draws the page: the font
// rules, the window frame and the body with the sidebar, the main area, the
// overlays, the update banner and the error toast.
//
// The window reaches App through a Shell of plain functions, so the headless
// tests mount the same component with a shell of their own.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/idle.hpp"
#include "app/services.hpp"
#include "components/common/window_controls.hpp"
#include "desktop/streamdeck.hpp"
#include "desktop/updater.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::ui {
class Window;
struct ToolkitColours;
}  // namespace kestrune::ui

namespace kestrune::app {

struct Shell {
  std::function<void()> setup_tray;  // once, on the first render
  std::function<void()> present;     // show, un-minimise, focus
  std::function<void(double)> set_zoom;
  std::function<void(const ui::ToolkitColours&)> set_toolkit_colours;
  std::function<void(std::function<void(bool)>)> on_focus_changed;  // the main window's focus only
  std::function<bool()> has_dock_parent;
  components::common::WindowControls controls;
  idle::Source idle;
  // Told the state once it is made (the benchmark and the tests read it).
  std::function<void(const state::AppState&)> on_state;
  // Where the desktop services reach out: the release server with its key,
  // the control API's port. The tests point them at fakes of their own.
  desktop::updater::Settings updates = desktop::updater::Settings::built_in();
  std::uint16_t control_port = desktop::streamdeck::kPort;
  // The graphics probe, run once on a thread of its own: the machine's
  // drivers here; the tests script its report, so that a test of the wiring
  // does not load (or depend on) whatever Vulkan drivers its machine has.
  std::function<models::hw_probe::HwReport()> probe_hardware = services::probe_hardware;
};

struct AppProps {
  std::shared_ptr<const Shell> shell;
  bool operator==(const AppProps&) const = default;
};

[[nodiscard]] ui::Element App(const AppProps& props);

// The shell of the program's one window.
[[nodiscard]] std::shared_ptr<const Shell> window_shell(ui::Window& window);

// The page scripts of the root, in the order App evaluates them.
inline constexpr const char* kPageScripts[] = {"app/keys.js", "app/autosize.js", "app/backdrop.js"};

}  // namespace kestrune::app
