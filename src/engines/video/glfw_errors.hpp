#pragma once
// The windowing library reports errors through one callback; the manager
// thread keeps the last text to put into its own error values.

#include <string>

namespace kestrune::video::native_window::glfw_errors {

// Installs the callback (before the library is initialised).
void install();
void clear();
// The last reported text since `clear`, or `fallback` when there is none.
[[nodiscard]] std::string last_or(std::string fallback);

}  // namespace kestrune::video::native_window::glfw_errors
