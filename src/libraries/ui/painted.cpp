#include "ui/painted.hpp"

#include <string>

#include "rt/combinators.hpp"
#include "ui/page.hpp"
#include "ui/renderer.hpp"

namespace kestrune::ui {

rt::Task<void> painted(std::chrono::milliseconds at_most) {
  // The call must reach the page after the edits it waits for: a flush now
  // sends them first (a call made while one runs is held until its end).
  Renderer& renderer = Renderer::current();
  if (!renderer.flushing()) renderer.flush();
  const Eval call = eval(std::string(kPaintedScript));
  (void)co_await rt::timeout(at_most, call.result());
}

}  // namespace kestrune::ui
