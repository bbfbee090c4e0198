#pragma once
// App, the root component: it only draws the page of the state it is given
// (the program's owner, program.hpp, made the state and runs everything that
// follows it): the page scripts, the font rules, the window frame and the
// body with the sidebar, the main area, the overlays, the update banner and
// the error toast.
//
// The window reaches App through a Shell of plain functions, so the headless
// tests mount the same component with a shell of their own.

#include <cstdint>
#include <functional>
#include <memory>

#include "components/common/window_controls.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::webview {
struct ToolkitColours;
}  // namespace kestrune::webview

namespace kestrune::app {

// What the program asks of its window.
struct Shell {
  // Once, as the desktop services start, with the quit the tray's menu takes.
  std::function<void(std::function<void()> quit)> setup_tray;
  std::function<void()> present;  // show, un-minimise, focus
  std::function<void(double)> set_zoom;
  std::function<void(const webview::ToolkitColours&)> set_toolkit_colours;
  std::function<void(std::function<void(bool)>)> on_focus_changed;  // the main window's focus only
  std::function<bool()> has_dock_parent;
  components::common::WindowControls controls;
};

struct AppProps {
  std::shared_ptr<const Shell> shell;
  state::AppState state;
  bool operator==(const AppProps&) const = default;
};

[[nodiscard]] ui::Element App(const AppProps& props);

// The page scripts of the root, in the order App evaluates them.
inline constexpr const char* kPageScripts[] = {"app/keys.js", "app/autosize.js", "app/backdrop.js",
                                               "app/pulse.js"};

}  // namespace kestrune::app
