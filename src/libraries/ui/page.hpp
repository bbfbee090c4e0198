#pragma once
// Calls into the page: JavaScript evaluation with a JSON answer, evaluations
// that stay open and stream messages, and queries of mounted elements.
//
//   auto answer = co_await ui::eval("return document.title;").result();   // Result<json>
//
//   ui::Eval ev = ui::eval("channel.send(1); channel.send(2); await new Promise(() => {});");
//   while (auto msg = co_await ev.recv()) use(*msg);   // Result<json>; an error ends the stream
//
// The script is the body of an async function in the page: `return` gives
// the answer, `channel.send(v)` streams v to the native side and
// `await channel.recv()` takes what `Eval::send` sent. Put outside text into
// a script only as a JSON literal (`js_literal`).
//
// The awaitables are awaited by UI tasks (rt); a task cancelled while it
// waits simply never resumes.

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "rt/task.hpp"
#include "ui/page_protocol.hpp"

namespace kestrune::ui {

using NodeId = std::uint64_t;
using Json = nlohmann::json;

// A text as a JavaScript string literal (JSON), safe to splice into a script.
[[nodiscard]] std::string js_literal(std::string_view text);

struct ElementMetrics {
  // The bounding client rectangle, in CSS pixels.
  double x = 0, y = 0, width = 0, height = 0;
  double scroll_top = 0, scroll_left = 0;
  double scroll_width = 0, scroll_height = 0;
  double client_width = 0, client_height = 0;
  bool operator==(const ElementMetrics&) const = default;
};

enum class ScrollBehavior : std::uint8_t { automatic, instant, smooth };
enum class ScrollAlign : std::uint8_t { start, center, end, nearest };
[[nodiscard]] std::string_view scroll_name(ScrollBehavior b);  // "auto", "instant", "smooth"
[[nodiscard]] std::string_view scroll_name(ScrollAlign a);     // "start", "center", "end", "nearest"

// Plain values only. g++ 12 frees the members of an aggregate temporary made
// inside a `co_await` expression twice; with nothing to free, writing
// `co_await e.scroll_into_view({.block = ui::ScrollAlign::end})` is safe.
// Every argument of an awaitable call of the runtime keeps to this rule.
struct ScrollIntoViewOptions {
  ScrollBehavior behavior = ScrollBehavior::automatic;
  ScrollAlign block = ScrollAlign::start;
  ScrollAlign inline_ = ScrollAlign::nearest;
  bool operator==(const ScrollIntoViewOptions&) const = default;
};
static_assert(std::is_trivially_destructible_v<ScrollIntoViewOptions>);

// The selection in a text control or an editable element, in bytes of its
// UTF-8 text (its value, or its text for a contenteditable one); start ==
// end is the caret. With no selection inside the element, both are its end.
struct TextSelection {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const TextSelection&) const = default;
};

// One request of the runtime to the page.
struct PageCall {
  using Kind = PageCallKind;
  Kind kind = Kind::script;
  std::string script{};            // script
  std::vector<NodeId> elements{};  // script: what it sees as `elements`
  NodeId node = 0;                 // the element calls
  std::size_t start = 0, end = 0;  // select
  ScrollIntoViewOptions scroll{};
  std::uint64_t file_token = 0;                    // read_file: answers the bytes in base64
  std::uint64_t file_offset = 0, file_length = 0;  // read_file: a byte range; length 0 reads to the end
};

class PageCallBackend;

namespace detail {

// The shared state of one call: what the page sent and who waits for it.
struct CallState {
  std::deque<Json> messages;
  std::optional<Result<Json>> done;
  rt::detail::Waker waiter;
  void wake() {
    if (auto w = std::exchange(waiter, nullptr)) w->wake();
  }
};

// Awaits the final answer of a call.
struct ResultAwaiter {
  std::shared_ptr<CallState> state;
  bool await_ready() const noexcept { return !state || state->done.has_value(); }
  void await_suspend(std::coroutine_handle<> h) { state->waiter = rt::detail::suspend_current(h); }
  Result<Json> await_resume() {
    if (!state) return std::unexpected(Error("the page is gone"));
    return *state->done;
  }
  ~ResultAwaiter() {
    if (state) state->waiter = nullptr;
  }
};

// Awaits the next streamed message; after the end every receive fails.
struct MessageAwaiter {
  std::shared_ptr<CallState> state;
  bool await_ready() const noexcept { return !state || !state->messages.empty() || state->done.has_value(); }
  void await_suspend(std::coroutine_handle<> h) { state->waiter = rt::detail::suspend_current(h); }
  Result<Json> await_resume();
  ~MessageAwaiter() {
    if (state) state->waiter = nullptr;
  }
};

// A call's answer passed through a conversion.
template <class T>
struct MappedAwaiter {
  ResultAwaiter inner;
  std::function<Result<T>(Result<Json>)> map;
  bool await_ready() const noexcept { return inner.await_ready(); }
  void await_suspend(std::coroutine_handle<> h) { inner.await_suspend(h); }
  Result<T> await_resume() { return map(inner.await_resume()); }
};

}  // namespace detail

// Routes calls to the page and its answers back; one per renderer. The
// back-end reports answers with message() and finish() on the UI thread.
class PageCalls {
 public:
  using CallId = std::uint64_t;
  explicit PageCalls(PageCallBackend& backend) : backend_(&backend) {}

  std::pair<CallId, std::shared_ptr<detail::CallState>> start(PageCall call);
  void send(CallId id, Json value);
  // The caller has lost interest: later answers are dropped.
  void forget(CallId id);

  void message(CallId id, Json value);
  void finish(CallId id, Result<Json> answer);
  // Fails every open call (the page reloaded or went away).
  void fail_all(std::string_view reason);

  [[nodiscard]] std::size_t open_calls() const { return calls_.size(); }

 private:
  PageCallBackend* backend_;
  CallId next_ = 1;
  std::unordered_map<CallId, std::weak_ptr<detail::CallState>> calls_;
};

// The part of a back-end that carries page calls.
class PageCallBackend {
 public:
  virtual ~PageCallBackend() = default;
  virtual void start_call(PageCalls::CallId id, const PageCall& call) = 0;
  virtual void send_to_call(PageCalls::CallId id, const Json& value) = 0;
  virtual void end_call(PageCalls::CallId id) = 0;
};

// An evaluation in the page. Dropping it stops listening; the page script
// itself runs on.
class Eval {
 public:
  Eval() = default;
  Eval(std::weak_ptr<PageCalls> calls, PageCalls::CallId id, std::shared_ptr<detail::CallState> state)
      : calls_(std::move(calls)), id_(id), state_(std::move(state)) {}
  Eval(Eval&& other) noexcept = default;
  Eval& operator=(Eval&& other) noexcept;
  Eval(const Eval&) = delete;
  Eval& operator=(const Eval&) = delete;
  ~Eval();

  // The script's return value as JSON (null without a return), or its error.
  [[nodiscard]] detail::ResultAwaiter result() const { return {state_}; }
  // The next value the script sent with channel.send; fails once the script
  // has ended, after the values it sent before.
  [[nodiscard]] detail::MessageAwaiter recv() const { return {state_}; }
  // Delivers a value to the script's `await channel.recv()`.
  void send(Json value) const;

 private:
  std::weak_ptr<PageCalls> calls_;
  PageCalls::CallId id_ = 0;
  std::shared_ptr<detail::CallState> state_;
};

// A mounted element, as `mounted` and every other event hand it over.
// Queries fail once the element or the page is gone.
class ElementRef {
 public:
  ElementRef() = default;
  ElementRef(NodeId id, std::weak_ptr<PageCalls> calls) : id_(id), calls_(std::move(calls)) {}

  [[nodiscard]] NodeId id() const { return id_; }
  [[nodiscard]] explicit operator bool() const { return id_ != 0; }
  bool operator==(const ElementRef& o) const { return id_ == o.id_; }

  [[nodiscard]] detail::MappedAwaiter<ElementMetrics> measure() const;
  [[nodiscard]] detail::ResultAwaiter focus() const;
  [[nodiscard]] detail::ResultAwaiter blur() const;
  // The caret and selection of a text field or contenteditable element, and
  // setting them (offsets in bytes of its UTF-8 text, as std::string has them).
  [[nodiscard]] detail::MappedAwaiter<TextSelection> selection() const;
  [[nodiscard]] detail::ResultAwaiter set_selection(std::size_t start, std::size_t end) const;
  [[nodiscard]] detail::ResultAwaiter scroll_into_view(ScrollIntoViewOptions options) const;
  [[nodiscard]] detail::ResultAwaiter scroll_into_view(
      ScrollAlign block = ScrollAlign::start, ScrollBehavior behavior = ScrollBehavior::automatic) const {
    return scroll_into_view(ScrollIntoViewOptions{behavior, block, ScrollAlign::nearest});
  }
  // The bytes of a file of a drop event on this page: all of them, or the
  // `length` bytes from `offset` (fewer at the file's end), so that a large
  // file can be read a slice at a time.
  [[nodiscard]] detail::MappedAwaiter<std::string> read_dropped_file(std::uint64_t token,
                                                                     std::uint64_t offset = 0,
                                                                     std::uint64_t length = 0) const;

 private:
  [[nodiscard]] detail::ResultAwaiter call(PageCall c) const;
  NodeId id_ = 0;
  std::weak_ptr<PageCalls> calls_;
};

namespace detail {
[[nodiscard]] Eval eval(std::string script, const ElementRef* elements, std::size_t count);
}

// Starts `script` in the page of the current renderer. The script sees the
// DOM elements of `elements` as its array `elements` (null for one no longer
// mounted): `co_await ui::eval("return elements[0].selectionStart;", field).result()`.
// They are plain arguments, not a braced list, which g++ 12 mishandles inside co_await.
template <class... E>
  requires(std::is_same_v<std::remove_cvref_t<E>, ElementRef> && ...)
[[nodiscard]] Eval eval(std::string script, const E&... elements) {
  if constexpr (sizeof...(E) == 0) {
    return detail::eval(std::move(script), nullptr, 0);
  } else {
    const ElementRef refs[] = {elements...};
    return detail::eval(std::move(script), refs, sizeof...(E));
  }
}

}  // namespace kestrune::ui
