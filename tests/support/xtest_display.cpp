/*
 * Lends out a pointer that callers must not close. The first call decides for good: a failed
 * attempt leaves null for the later ones, and an open connection closes at process exit.
 */
#include "support/xtest_display.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>

namespace kestrune::testing::x11 {

namespace {

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

}  // namespace

Display* xtest_display() {
  static const std::unique_ptr<Display, CloseDisplay> d = [] {
    std::unique_ptr<Display, CloseDisplay> opened(XOpenDisplay(nullptr));
    int event = 0, error = 0, major = 0, minor = 0;
    if (opened && !XTestQueryExtension(opened.get(), &event, &error, &major, &minor)) opened.reset();
    return opened;
  }();
  return d.get();
}

}  // namespace kestrune::testing::x11
