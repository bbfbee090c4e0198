#pragma once
// Whether video windows can be docked inside the main window, and the
// parent they are docked under: the main window's X11 window id when GTK
// runs on X11 and the window is realised; none on every other back-end
// (video windows are then free-standing).

#include <cstdint>
#include <optional>

struct _GtkWidget;

namespace kestrune::video::native_window {

[[nodiscard]] std::optional<std::uint64_t> dockable_parent(_GtkWidget* main_window);

}  // namespace kestrune::video::native_window
