#pragma once
// The hardware probe waits until the window has shown its first frame or a
// screen reads its report: either calls want_hw_report() (once is enough).
// Whoever starts the probe sets what lets it go. UI thread only.

#include <functional>
#include <utility>

namespace kestrune::state {

inline std::function<void()>& hw_probe_release() {
  static std::function<void()> release;
  return release;
}

inline void want_hw_report() {
  if (auto& release = hw_probe_release()) std::exchange(release, {})();
}

}  // namespace kestrune::state
