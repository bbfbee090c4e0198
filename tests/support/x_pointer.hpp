#pragma once
// A pretend user's mouse on the test's X display (Xvfb), through the XTest
// extension: the events reach the program as a real pointer's would, so a
// press can start the window manager's (or GDK's own) move and resize.

namespace kestrune::testing::x11 {

// Each returns false when the display or the XTest extension is missing.
// Coordinates are the screen's (root window) pixels.
bool pointer_to(int x, int y);
bool pointer_press(int button = 1);
bool pointer_release(int button = 1);

}  // namespace kestrune::testing::x11
