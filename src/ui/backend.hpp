#pragma once
// What the renderer needs of a page: apply DOM edits, carry page calls and
// schedule flushes on the UI thread. Implemented by the web view and by the
// headless test DOM.

#include "ui/edits.hpp"
#include "ui/page.hpp"

namespace kestrune::ui {

class Backend : public PageCallBackend {
 public:
  virtual void apply(const EditBatch& batch) = 0;
  // Asks for Renderer::flush soon, on the UI thread, outside the current call.
  virtual void request_flush() = 0;
};

}  // namespace kestrune::ui
