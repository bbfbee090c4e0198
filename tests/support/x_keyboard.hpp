#pragma once
// A pretend user's keyboard on the test's X display (Xvfb), through the XTest
// extension: the keys reach the focused window as a real keyboard's would,
// through GTK's key handling and the web view's own, input methods included.
//
//   x11::focus_window(window->id);   // Xvfb runs no window manager
//   x11::type_text("héllo 👋");
//   x11::press_key("Return");
//   x11::press_key("a", {.ctrl = true});

#include <string_view>

namespace kestrune::testing::x11 {

struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// Each returns false when the display or the XTest extension is missing, or a
// name or character has no key symbol.
// Gives `window` (an X window id, x_windows.hpp) the keyboard focus.
bool focus_window(unsigned long window);
// One press and release of the key named as in X's keysymdef.h without its
// "XK_" ("Return", "Up", "BackSpace", "Escape", "a"), with the modifiers held.
bool press_key(std::string_view name, KeyModifiers modifiers = {});
// Types UTF-8 text key by key; characters the keymap lacks are typed through
// spare key codes lent to them.
bool type_text(std::string_view text);

}  // namespace kestrune::testing::x11
