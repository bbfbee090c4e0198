#include "webview/webview_backend.hpp"

#include <glib.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "ui/page.hpp"
#include "ui/page_api.hpp"
#include "ui/page_protocol.hpp"
#include "ui/reactive.hpp"
#include "ui/renderer.hpp"
#include "ui/stylesheets.hpp"
#include "webview/log.hpp"

namespace kestrune::webview {

namespace {

// A batch this long builds much of a screen (the window's first render, a
// server's data arriving, a channel opened). Building it allocates several
// times its size in elements, edits and text, freed in many pieces between the
// heap's live blocks, where malloc keeps them. A new message is a kilobyte or two.
constexpr std::size_t kLargeBatch = 16 * 1024;

// The edits reach the page as a string for its JSON reader: the same array
// written as a script literal costs the script compiler about twice as long
// (2.3 against 1.1 ms for a channel's 44 KB), all of it before the first edit.
std::string parsed_in_page(const std::string& edits) { return "JSON.parse(" + ui::js_literal(edits) + ")"; }

// How long edits wait for a page that has not finished the last script.
constexpr guint kPageWaitMs = 250;
}  // namespace

WebViewBackend::WebViewBackend(_WebKitWebView* view)
    : view_(view), runtime_(ui::Runtime::current_or_null()), scripts_cancel_(g_cancellable_new()) {
  if (runtime_) runtime_->set_flush_requester([this] { request_flush(); });
}

WebViewBackend::~WebViewBackend() {
  if (runtime_) runtime_->set_flush_requester(nullptr);
  if (flush_source_) g_source_remove(flush_source_);
  if (trim_source_) g_source_remove(trim_source_);
  if (waiting_source_) g_source_remove(waiting_source_);
  // The scripts' answers then come cancelled and touch nothing of this.
  g_cancellable_cancel(scripts_cancel_);
  g_object_unref(scripts_cancel_);
}

void WebViewBackend::script_ran(_GObject* view, _GAsyncResult* result, void* self) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (!cancelled) static_cast<WebViewBackend*>(self)->on_script_ran();
}

void WebViewBackend::on_script_ran() {
  if (scripts_out_ > 0) --scripts_out_;
  if (scripts_out_ == 0 && edits_waiting_) send_waiting_edits();
}

void WebViewBackend::send_waiting_edits() {
  edits_waiting_ = false;
  if (waiting_source_) g_source_remove(std::exchange(waiting_source_, 0));
  if (!held_edits_.empty() || !held_calls_.empty()) run_script({});
}

void WebViewBackend::run_script(std::string script) {
  if (renderer_ && renderer_->flushing()) {
    // A call made while the flush is still rendering (a list asked to its end
    // once its rows are in) goes after all of the flush's edits: sent now, it
    // would take the edits made so far with it and split the flush into two
    // batches, two layouts and two frames.
    held_calls_ += script;
    return;
  }
  if (!held_calls_.empty()) script = std::exchange(held_calls_, {}) + script;
  if (!held_edits_.empty()) {
    // For the page's timing marks: how long ago the last event came and the
    // flush began, in ms.
    const gint64 now = g_get_monotonic_time();
    const auto ago = [now](gint64 since) { return since ? std::to_string((now - since) / 1000.0) : "null"; };
    script = ui::page_api::page_apply(parsed_in_page(std::exchange(held_edits_, {})),
                                      "[" + ago(event_at_us_) + ", " + ago(flush_started_us_) + "]") +
             ";" + script;
  }
  ++scripts_out_;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, scripts_cancel_,
                                      &WebViewBackend::script_ran, this);
  if (script.size() >= kLargeBatch) trim_when_idle();
}

void WebViewBackend::apply(const ui::EditBatch& batch) {
  if (batch.empty()) return;
  std::string edits = edits_to_json(batch);
  if (held_edits_.empty()) {
    held_edits_ = std::move(edits);
    return;
  }
  // Two JSON arrays made one: "[a,b]" and "[c]" give "[a,b,c]".
  held_edits_.back() = ',';
  held_edits_.append(edits, 1);
}

void WebViewBackend::flushed() {
  if (held_edits_.empty() && held_calls_.empty()) return;
  if (scripts_out_ > 0 && held_calls_.empty()) {
    edits_waiting_ = true;
    if (!waiting_source_)
      waiting_source_ = g_timeout_add(
          kPageWaitMs,
          [](gpointer self) -> gboolean {
            auto* b = static_cast<WebViewBackend*>(self);
            b->waiting_source_ = 0;
            b->scripts_out_ = 0;  // a page that answers no more: its scripts are not counted
            b->send_waiting_edits();
            return G_SOURCE_REMOVE;
          },
          this);
    return;
  }
  run_script({});
}

void WebViewBackend::trim_when_idle() {
  if (trim_source_) return;
  trim_source_ = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer self) -> gboolean {
        static_cast<WebViewBackend*>(self)->trim_source_ = 0;
        ::malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WebViewBackend::request_flush() {
  if (flush_source_ || (!renderer_ && !runtime_)) return;
  flush_source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer self) -> gboolean {
        auto* b = static_cast<WebViewBackend*>(self);
        b->flush_source_ = 0;
        b->flush_started_us_ = g_get_monotonic_time();
        if (b->renderer_)
          b->renderer_->flush();
        else if (b->runtime_)
          b->runtime_->settle();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WebViewBackend::start_call(ui::PageCalls::CallId id, const ui::PageCall& call) {
  ui::Json arg;
  switch (call.kind) {
    case ui::PageCall::Kind::script:
      arg = call.script;
      break;
    case ui::PageCall::Kind::measure:
    case ui::PageCall::Kind::focus:
    case ui::PageCall::Kind::blur:
    case ui::PageCall::Kind::selection:
      arg = call.node;
      break;
    case ui::PageCall::Kind::select:
      arg = {{"id", call.node}, {"start", call.start}, {"end", call.end}};
      break;
    case ui::PageCall::Kind::scroll_into_view:
      arg = {{"id", call.node},
             {"options",
              {{"behavior", scroll_name(call.scroll.behavior)},
               {"block", scroll_name(call.scroll.block)},
               {"inline", scroll_name(call.scroll.inline_)}}}};
      break;
    case ui::PageCall::Kind::read_file:
      arg = {{"token", call.file_token}, {"offset", call.file_offset}, {"length", call.file_length}};
      break;
  }
  run_script(ui::page_api::page_call(id, wire_name(call.kind),
                                     arg.dump(-1, ' ', false, ui::Json::error_handler_t::replace),
                                     ui::Json(call.elements).dump()) +
             ";");
}

void WebViewBackend::send_to_call(ui::PageCalls::CallId id, const ui::Json& value) {
  run_script(ui::page_api::page_send(id, value.dump(-1, ' ', false, ui::Json::error_handler_t::replace)) +
             ";");
}

void WebViewBackend::end_call(ui::PageCalls::CallId id) { run_script(ui::page_api::page_end(id) + ";"); }

bool WebViewBackend::on_page_message(std::string_view text) {
  const ui::Json m = ui::Json::parse(text, nullptr, false);
  if (!m.is_array()) return on_page_object(m);
  bool ready = false;
  for (const ui::Json& one : m) ready = on_page_object(one) || ready;
  return ready;
}

bool WebViewBackend::on_page_object(const ui::Json& m) {
  if (!m.is_object() || !m.contains("t") || !m["t"].is_string()) {
    logger.warn("ui: unreadable page message");
    return false;
  }
  const std::string t = m["t"];
  if (t == wire_name(ui::PageMessage::ready)) {
    // A page loaded anew runs nothing sent to the one before it.
    scripts_out_ = 0;
    // The program's CSS goes in now, held: the page reads it while the first
    // render is being built here, and it takes effect with those edits, so
    // nothing shows unstyled and the page does not paint the styled but empty
    // body (not the theme's colour) meanwhile.
    ui::Json sheets = ui::Json::array();
    for (const ui::Stylesheet& s : ui::stylesheets()) sheets.push_back({{"name", s.name}, {"css", s.css}});
    run_script(
        ui::page_api::page_styles(sheets.dump(-1, ' ', false, ui::Json::error_handler_t::replace), true) +
        ";");
    return true;
  }
  if (t == wire_name(ui::PageMessage::event)) {
    ui::Event event(ui::EventKind::click, {});
    // A key its element does not name among the keys it decides on
    // (html::decided_keys) went without waiting: a decision made here is too late.
    if (dispatch_event(m, event) && m.value(wire_name(ui::EventRecord::undecided), false) &&
        (event.default_prevented() || event.propagation_stopped()))
      logger.warn(
          "ui: a {} listener decided on the key \"{}\", which its element does not name in "
          "html::decided_keys; the page did not wait for it",
          event_name(event.kind()), event.key());
    return false;
  }
  if (!renderer_ || !m.contains("id") || !m["id"].is_number_unsigned()) return false;
  const auto id = m["id"].get<ui::PageCalls::CallId>();
  if (t == wire_name(ui::PageMessage::call_message)) {
    renderer_->page_calls()->message(id, m.value("v", ui::Json()));
  } else if (t == wire_name(ui::PageMessage::call_done)) {
    if (m.value("ok", false))
      renderer_->page_calls()->finish(id, m.value("v", ui::Json()));
    else
      renderer_->page_calls()->finish(id,
                                      std::unexpected(Error(m.value("e", std::string("the script failed")))));
  }
  return false;
}

bool WebViewBackend::dispatch_event(const ui::Json& m, ui::Event& out) {
  event_at_us_ = g_get_monotonic_time();
  const auto node = m.is_object() ? m.find(wire_name(ui::EventRecord::node)) : m.end();
  const auto type_key = m.is_object() ? m.find(wire_name(ui::EventRecord::type)) : m.end();
  if (!renderer_ || node == m.end() || !node->is_number_unsigned() || type_key == m.end() ||
      !type_key->is_string())
    return false;
  const std::string type = type_key->get<std::string>();
  if (type.empty()) return false;
  const auto kind = ui::event_kind(type).value_or(ui::EventKind::other);
  if (kind == ui::EventKind::mounted) return false;
  const auto fields = m.find(wire_name(ui::EventRecord::data));
  ui::EventData data = ui::event_data_from_json(fields != m.end() ? *fields : ui::Json::object());
  if (kind == ui::EventKind::other) data.name = type;
  out = ui::Event(kind, std::move(data));
  renderer_->dispatch(node->get<ui::NodeId>(), out);
  return true;
}

std::string WebViewBackend::on_event(std::string_view body) {
  ui::Event event(ui::EventKind::click, {});
  if (!dispatch_event(ui::Json::parse(body, nullptr, false), event)) return "{}";
  ui::Json answer{{std::string(wire_name(ui::EventAnswer::prevent_default)), event.default_prevented()},
                  {std::string(wire_name(ui::EventAnswer::stop_propagation)), event.propagation_stopped()}};
  return answer.dump();
}

}  // namespace kestrune::webview
