#include "support/x_pointer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>

namespace kestrune::testing::x11 {

namespace {

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// One connection for the pretend mouse, opened on first use.
Display* display() {
  static const std::unique_ptr<Display, CloseDisplay> d = [] {
    std::unique_ptr<Display, CloseDisplay> opened(XOpenDisplay(nullptr));
    int event = 0, error = 0, major = 0, minor = 0;
    if (opened && !XTestQueryExtension(opened.get(), &event, &error, &major, &minor)) opened.reset();
    return opened;
  }();
  return d.get();
}

bool sent(Display* d, int status) {
  if (status == 0) return false;
  XSync(d, False);
  return true;
}

}  // namespace

bool pointer_to(int x, int y) {
  Display* d = display();
  return d && sent(d, XTestFakeMotionEvent(d, -1, x, y, CurrentTime));
}

bool pointer_press(int button) {
  Display* d = display();
  return d && sent(d, XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, CurrentTime));
}

bool pointer_release(int button) {
  Display* d = display();
  return d && sent(d, XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime));
}

}  // namespace kestrune::testing::x11
