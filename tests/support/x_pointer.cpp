/*
 * Fakes single pointer events on the shared XTest connection; a press or release happens wherever
 * the last motion left the pointer.
 */
#include "support/x_pointer.hpp"

#include "support/xtest_display.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestrune::testing::x11 {

namespace {

bool sent(Display* d, int status) {
  if (status == 0) return false;
  // The round trip makes the server process the event before the caller goes on to look for its
  // effect.
  XSync(d, False);
  return true;
}

}  // namespace

bool pointer_to(int x, int y) {
  Display* d = xtest_display();
  return d && sent(d, XTestFakeMotionEvent(d, -1, x, y, CurrentTime));
}

bool pointer_press(int button) {
  Display* d = xtest_display();
  return d && sent(d, XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, CurrentTime));
}

bool pointer_release(int button) {
  Display* d = xtest_display();
  return d && sent(d, XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime));
}

}  // namespace kestrune::testing::x11
