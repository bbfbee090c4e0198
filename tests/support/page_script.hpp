#pragma once
// Page scripts run from a test on the UI thread: how the web view tests read
// and drive the page.

#include <chrono>
#include <string>

#include "base/error.hpp"
#include "rt/runtime.hpp"
#include "ui/page.hpp"

namespace kestrune::testing {

// The result of `script` (its body returns the value), errors included.
inline rt::Task<Result<ui::Json>> page_result(std::string script) {
  co_return co_await ui::eval(std::move(script)).result();
}

// The value of `script`; null when it failed.
inline ui::Json page_eval(std::string script) {
  auto answer = rt::block_on_ui(page_result(std::move(script)));
  return answer ? *answer : ui::Json();
}

// Runs `script` until it returns true; false when `limit` passed first (the
// limit only stops a broken test).
inline bool page_wait_for(const std::string& script,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return rt::run_ui_until([&] { return page_eval(script) == ui::Json(true); }, limit);
}

}  // namespace kestrune::testing
