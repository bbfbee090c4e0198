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
  // The renderer's flush has ended: a back-end that holds edits back (to
  // hand the page one batch per flush, not one per round of rendering) sends
  // them now. Page calls always reach the page after the edits before them.
  virtual void flushed() {}
  // Asks for Renderer::flush soon, on the UI thread, outside the current call.
  virtual void request_flush() = 0;
};

}  // namespace kestrune::ui
