#pragma once
// The root the window shows until the root component of the full interface
// takes its place: the page's own title bar (drag to move, minimise, close),
// the program's mark and what it is doing. Its first render does what the
// program needs of a root from the start: it sets up the tray and serves the
// second-launch wake-ups, which show the window and name the join link.

#include "ui/element.hpp"
#include "ui/window.hpp"

namespace kestrune::app {

struct FirstScreenProps {
  ui::Window* window = nullptr;
  bool operator==(const FirstScreenProps&) const = default;
};

[[nodiscard]] ui::Element FirstScreen(const FirstScreenProps& props);

// What the window's close does now: hide while the tray shows, else quit.
void close_window(ui::Window& window);

}  // namespace kestrune::app
