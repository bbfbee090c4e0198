#pragma once
// The one way a window's GPU work fails: thrown by the frame renderer and the
// control bar alike, caught by the window's fault guard, which closes that
// window alone.

#include <stdexcept>

namespace kestrune::video::native_window {

class GpuFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestrune::video::native_window
