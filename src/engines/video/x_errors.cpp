#include "video/x_errors.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace kestrune::video::native_window::x_errors {

namespace {

using Handler = int (*)(Display*, XErrorEvent*);

std::atomic<Display*> our_display{nullptr};
std::atomic<Handler> previous{nullptr};

std::mutex& recorded_mutex() {
  static auto* m = new std::mutex;  // used by the handler until the process ends
  return *m;
}
std::vector<XError>& recorded() {
  static auto* v = new std::vector<XError>;
  return *v;
}

int handle(Display* display, XErrorEvent* event) {
  if (display != nullptr && display == our_display.load()) {
    // No Xlib request may be made in here: record, and let the manager act.
    std::lock_guard lock(recorded_mutex());
    recorded().push_back({event->resourceid, event->error_code, event->request_code, event->minor_code});
    return 0;
  }
  if (Handler before = previous.load()) return before(display, event);
  return 0;
}

}  // namespace

void install(Display* ours) {
  // Errors of an earlier display name its windows, whose ids a new
  // connection may hand out again: they must not close the new windows.
  if (our_display.exchange(ours) != ours) (void)take();
  Handler replaced = XSetErrorHandler(handle);
  // The first handler we replace is the one the rest of the process relies
  // on (GDK's, or Xlib's default); later calls find ours, or the default
  // that the windowing library put back, which must not replace it.
  Handler expected = nullptr;
  if (replaced != handle) previous.compare_exchange_strong(expected, replaced);
}

void forget(Display* ours) {
  Display* expected = ours;
  if (our_display.compare_exchange_strong(expected, nullptr)) (void)take();
}

std::vector<XError> take() {
  std::lock_guard lock(recorded_mutex());
  return std::exchange(recorded(), {});
}

void put_back(std::vector<XError> errors) {
  std::lock_guard lock(recorded_mutex());
  auto& r = recorded();
  r.insert(r.begin(), errors.begin(), errors.end());
}

std::string describe(Display* display, const XError& error) {
  char text[256] = {};
  if (display) XGetErrorText(display, error.error_code, text, sizeof text);
  if (text[0] == '\0') return "X error " + std::to_string(error.error_code);
  return text;
}

}  // namespace kestrune::video::native_window::x_errors
