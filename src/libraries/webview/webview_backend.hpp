#pragma once
// The renderer's back-end in the WebKitGTK page: edits and page calls go to
// the interpreter script (assets/ui/interpreter.js) as evaluated JavaScript;
// its answers arrive as script messages. Events whose listeners decide on
// prevent-default arrive as synchronous requests, so the page waits for the
// decision; the others arrive as script messages and never hold it up, and so
// do the keys an element does not decide on (html::decided_keys): typing does
// not wait for the program.

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/backend.hpp"
#include "ui/event.hpp"

struct _WebKitWebView;

namespace kestrune::ui {
class Renderer;
class Runtime;
}  // namespace kestrune::ui

struct _GObject;
struct _GAsyncResult;
struct _GCancellable;

namespace kestrune::webview {

class WebViewBackend final : public ui::Backend {
 public:
  // Until a renderer is set, the flushes it is asked for run the UI runtime's
  // memos and effects alone (see ui::Runtime::settle).
  explicit WebViewBackend(_WebKitWebView* view);
  ~WebViewBackend() override;

  void set_renderer(ui::Renderer* renderer) { renderer_ = renderer; }

  // A message of the interpreter ({"t": "ready" | "msg" | "done" | "event", ...}),
  // or an array of them in the order the page made them (what it held back
  // while drawing a key). Returns true when one was "ready".
  bool on_page_message(std::string_view json);
  // An event request's body; the answer tells the page what to apply.
  [[nodiscard]] std::string on_event(std::string_view body);

  void apply(const ui::EditBatch& batch) override;
  void flushed() override;
  void request_flush() override;
  void start_call(ui::PageCalls::CallId id, const ui::PageCall& call) override;
  void send_to_call(ui::PageCalls::CallId id, const ui::Json& value) override;
  void end_call(ui::PageCalls::CallId id) override;

 private:
  // One message of the interpreter, as on_page_message.
  bool on_page_object(const ui::Json& m);
  // Runs the script after the edits held back, if any.
  void run_script(std::string script);
  // Runs the listeners of an event record {"id", "type", "data"}; false for a malformed one.
  bool dispatch_event(const ui::Json& record, ui::Event& out);
  // Hands the memory freed after a large batch back to the system once idle.
  void trim_when_idle();
  // The page has run a script this backend sent (or dropped it).
  static void script_ran(_GObject* view, _GAsyncResult* result, void* self);
  void on_script_ran();
  // Sends the edits held for the page to finish its last script.
  void send_waiting_edits();

  _WebKitWebView* view_;
  ui::Runtime* runtime_;
  ui::Renderer* renderer_ = nullptr;
  unsigned flush_source_ = 0;
  unsigned trim_source_ = 0;
  // The edits of the rounds of the flush under way: the page gets them in
  // one script, so it never paints the state between two rounds (a channel's
  // header over the last channel's rows) and lays out once.
  std::string held_edits_;
  // The page calls made during that flush, sent after its edits.
  std::string held_calls_;
  // When the last page event came and the flush under way began (g_get_monotonic_time).
  std::int64_t event_at_us_ = 0, flush_started_us_ = 0;
  // Scripts sent that the page has not finished running. A flush of edits
  // alone waits while one is out and goes with the next flushes' edits once
  // it is done: a storm of pushes renders faster than the page applies, and
  // the page would run a queue of stale batches before anything else it is
  // asked (an input's answer, a measure). A page that never answers holds
  // them kPageWait at most.
  _GCancellable* scripts_cancel_;
  unsigned scripts_out_ = 0;
  bool edits_waiting_ = false;
  unsigned waiting_source_ = 0;
};

}  // namespace kestrune::webview
