#pragma once
// The one main window as start-up describes it to the UI runtime: title,
// no window-manager decorations (the page draws its own title bar), minimum
// size, icon, the media scheme, the font assets and the head script.

#include <string>

#include "models/prefs.hpp"
#include "ui/window.hpp"

namespace kestrune::app {

inline constexpr int kMinWidth = 900;
inline constexpr int kMinHeight = 650;

// Needs a running rt::Runtime: the font assets of the user are read on its
// blocking pool.
[[nodiscard]] ui::WindowOptions window_options();

// The primary background of the theme the preferences choose (a built-in,
// custom or saved one), for the window's first frames; a colour that is not
// CSS gives the default palette's.
[[nodiscard]] std::string theme_background(const models::Prefs& prefs);

}  // namespace kestrune::app
