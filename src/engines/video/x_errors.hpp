#pragma once
// X errors of the window manager's display. Xlib reports errors to one
// process-wide handler whose default ends the process, and GDK has its own
// for its display: ours records the errors of our display (a docked
// window's parent destroyed gives BadWindow, say) so that the manager
// closes only the window concerned, and passes every other display's errors
// to the handler that was there before.

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

namespace kestrune::video::native_window::x_errors {

struct XError {
  std::uint64_t resource = 0;  // the window (or other resource) the failed request named
  std::uint8_t error_code = 0;
  std::uint8_t request_code = 0;
  std::uint8_t minor_code = 0;
};

// Makes our handler the process's, recording errors of `ours`. Called on the
// manager thread after opening the display and again after every windowing
// library call that may put Xlib's default back. The handler found at the
// first call gets the other displays' errors.
void install(_XDisplay* ours);
// Stops recording and drops what is left: errors of `ours` (closing) go to
// the earlier handler too.
void forget(_XDisplay* ours);
// The errors recorded since the last call, oldest first.
[[nodiscard]] std::vector<XError> take();
// Returns errors taken by a caller that did not handle them, in front.
void put_back(std::vector<XError> errors);
// Xlib's text for an error code of `display`.
[[nodiscard]] std::string describe(_XDisplay* display, const XError& error);

}  // namespace kestrune::video::native_window::x_errors
