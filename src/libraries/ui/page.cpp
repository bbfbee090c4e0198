/*
 * Carries requests from the program to the page and brings the answers back to the code awaiting
 * them. PageCalls gives each request an id, hands it to the backend and keeps a weak reference to
 * its CallState, which message and finish later fill and wake. Eval ties a script's call to its
 * own lifetime, while the methods of ElementRef send a PageCall for one element and return an
 * awaiter, in some cases with a function that turns the JSON answer into a typed value.
 */
#include "ui/page.hpp"

#include <sodium.h>

#include "ui/renderer.hpp"

namespace kestrune::ui {

// The result includes its own quotes, so a"b comes out as "a\"b"; non-ASCII characters are left as
// they are.
std::string js_literal(std::string_view text) {
  // Invalid UTF-8 is replaced rather than rejected: a script must never fail to build.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string_view scroll_name(ScrollBehavior b) {
  switch (b) {
    case ScrollBehavior::automatic:
      return "auto";
    case ScrollBehavior::instant:
      return "instant";
    case ScrollBehavior::smooth:
      return "smooth";
  }
  return "auto";
}

std::string_view scroll_name(ScrollAlign a) {
  switch (a) {
    case ScrollAlign::start:
      return "start";
    case ScrollAlign::center:
      return "center";
    case ScrollAlign::end:
      return "end";
    case ScrollAlign::nearest:
      return "nearest";
  }
  return "nearest";
}

namespace detail {

// Queued messages are handed out before the end is reported: two messages followed by finish give
// two values, then an error. A call that finished successfully also ends in an error here, because
// its answer is not a message.
Result<Json> MessageAwaiter::await_resume() {
  if (!state) return std::unexpected(Error("the page is gone"));
  if (!state->messages.empty()) {
    Json v = std::move(state->messages.front());
    state->messages.pop_front();
    return v;
  }
  if (state->done && !*state->done) return std::unexpected(state->done->error());
  return std::unexpected(Error("the evaluation has ended"));
}

}  // namespace detail

std::pair<PageCalls::CallId, std::shared_ptr<detail::CallState>> PageCalls::start(PageCall call) {
  const CallId id = next_++;
  auto state = std::make_shared<detail::CallState>();
  // Registered before the backend hears of the call, so that an answer given from within
  // start_call would still find its entry. The map doesn't keep the state alive; the returned
  // pointer does.
  calls_.emplace(id, state);
  backend_->start_call(id, call);
  return {id, state};
}

void PageCalls::send(CallId id, Json value) {
  if (calls_.contains(id)) backend_->send_to_call(id, value);
}

void PageCalls::forget(CallId id) {
  // The erase succeeds once per id, so the backend is not told to end a call that has already
  // finished, failed or been forgotten.
  if (calls_.erase(id) != 0) backend_->end_call(id);
}

void PageCalls::message(CallId id, Json value) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  auto state = it->second.lock();
  if (!state) {
    // Nobody holds the state any more, so the backend is told to end the call instead of the
    // message being queued.
    forget(id);
    return;
  }
  state->messages.push_back(std::move(value));
  state->wake();
}

void PageCalls::finish(CallId id, Result<Json> answer) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  auto state = it->second.lock();
  // The entry goes before the wake, so if the woken code drops its Eval, the forget that follows
  // finds nothing and sends no end_call.
  calls_.erase(it);
  if (!state) return;
  state->done = std::move(answer);
  state->wake();
}

void PageCalls::fail_all(std::string_view reason) {
  // The loop walks a local map because woken code may start or forget calls, which would change
  // calls_ during the iteration. The clear() makes calls_ certainly empty after the move.
  auto calls = std::move(calls_);
  calls_.clear();
  for (auto& [id, weak] : calls) {
    if (auto state = weak.lock()) {
      state->done = std::unexpected(Error(std::string(reason)));
      state->wake();
    }
  }
}

Eval& Eval::operator=(Eval&& other) noexcept {
  if (this != &other) {
    // The call held so far is given up before the other's is taken over. Setting the other's id to
    // 0 keeps its destructor from forgetting the call that now belongs here.
    if (auto calls = calls_.lock(); calls && id_) calls->forget(id_);
    calls_ = std::move(other.calls_);
    id_ = std::exchange(other.id_, 0);
    state_ = std::move(other.state_);
  }
  return *this;
}

Eval::~Eval() {
  if (auto calls = calls_.lock(); calls && id_) calls->forget(id_);
}

void Eval::send(Json value) const {
  if (auto calls = calls_.lock(); calls && id_) calls->send(id_, std::move(value));
}

Eval detail::eval(std::string script, const ElementRef* elements, std::size_t count) {
  auto calls = Renderer::current().page_calls();
  PageCall call;
  call.script = std::move(script);
  // Elements travel to the page as ids, in the order given.
  for (std::size_t i = 0; i < count; ++i) call.elements.push_back(elements[i].id());
  auto [id, state] = calls->start(std::move(call));
  return Eval(calls, id, std::move(state));
}

// An unmounted element yields a state that is already done with an error, so callers await it like
// any other call and no request goes out.
detail::ResultAwaiter ElementRef::call(PageCall c) const {
  auto calls = calls_.lock();
  if (!calls || id_ == 0) {
    auto state = std::make_shared<detail::CallState>();
    state->done = std::unexpected(Error("the element is not mounted"));
    return {state};
  }
  c.node = id_;
  // The id is dropped because nothing here sends to the call or forgets it. If the awaiter's state
  // is gone when the answer comes, finish discards the answer.
  auto [id, state] = calls->start(std::move(c));
  (void)id;
  return {state};
}

detail::MappedAwaiter<ElementMetrics> ElementRef::measure() const {
  PageCall c;
  c.kind = PageCall::Kind::measure;
  return {call(std::move(c)), [](Result<Json> r) -> Result<ElementMetrics> {
            if (!r) return std::unexpected(r.error());
            if (!r->is_object()) return std::unexpected(Error("the element is not mounted"));
            // A field that is missing or not a number reads as 0, so one absent measurement
            // doesn't fail the whole result.
            auto num = [&](MeasureField f) {
              const auto it = r->find(wire_name(f));
              return it != r->end() && it->is_number() ? it->get<double>() : 0.0;
            };
            using F = MeasureField;
            ElementMetrics m;
            m.x = num(F::x);
            m.y = num(F::y);
            m.width = num(F::width);
            m.height = num(F::height);
            m.scroll_top = num(F::scroll_top);
            m.scroll_left = num(F::scroll_left);
            m.scroll_width = num(F::scroll_width);
            m.scroll_height = num(F::scroll_height);
            m.client_width = num(F::client_width);
            m.client_height = num(F::client_height);
            return m;
          }};
}

detail::ResultAwaiter ElementRef::focus() const {
  PageCall c;
  c.kind = PageCall::Kind::focus;
  return call(std::move(c));
}

detail::ResultAwaiter ElementRef::blur() const {
  PageCall c;
  c.kind = PageCall::Kind::blur;
  return call(std::move(c));
}

detail::MappedAwaiter<TextSelection> ElementRef::selection() const {
  PageCall c;
  c.kind = PageCall::Kind::selection;
  return {call(std::move(c)), [](Result<Json> r) -> Result<TextSelection> {
            if (!r) return std::unexpected(r.error());
            auto offset = [&](const char* k) -> std::optional<std::size_t> {
              // Only non-negative integers pass; null, a fraction or a negative number counts as
              // no offset.
              if (!r->is_object() || !r->contains(k) || !(*r)[k].is_number_unsigned()) return std::nullopt;
              return (*r)[k].get<std::size_t>();
            };
            const auto start = offset("start"), end = offset("end");
            // Equal offsets are accepted as an empty selection: 3 and 3 pass, 5 and 3 do not.
            if (!start || !end || *start > *end)
              return std::unexpected(Error("the element has no text selection"));
            return TextSelection{*start, *end};
          }};
}

detail::ResultAwaiter ElementRef::set_selection(std::size_t start, std::size_t end) const {
  PageCall c;
  c.kind = PageCall::Kind::select;
  // The ends may come in either order: 7 and 2 select from 2 to 7.
  c.start = std::min(start, end);
  c.end = std::max(start, end);
  return call(std::move(c));
}

detail::ResultAwaiter ElementRef::scroll_into_view(ScrollIntoViewOptions options) const {
  PageCall c;
  c.kind = PageCall::Kind::scroll_into_view;
  c.scroll = options;
  return call(std::move(c));
}

detail::MappedAwaiter<std::string> ElementRef::read_dropped_file(std::uint64_t token, std::uint64_t offset,
                                                                 std::uint64_t length) const {
  PageCall c;
  c.kind = PageCall::Kind::read_file;
  c.file_token = token;
  c.file_offset = offset;
  c.file_length = length;
  return {call(std::move(c)), [](Result<Json> r) -> Result<std::string> {
            if (!r) return std::unexpected(r.error());
            if (!r->is_string()) return std::unexpected(Error("the dropped file is no longer available"));
            const auto& b64 = r->get_ref<const std::string&>();
            // Four base64 characters hold at most three bytes, and the extra 3 covers the
            // division's rounding down: 8 characters get 9 bytes of room for at most 6. The resize
            // below cuts the buffer to the decoded length.
            std::string bytes(b64.size() / 4 * 3 + 3, '\0');
            std::size_t len = 0;
            // No characters are set to be skipped and no end pointer is passed, so a stray
            // character anywhere makes the decoding fail instead of returning a shortened result.
            if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.data(),
                                  b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
              return std::unexpected(Error("the dropped file could not be read"));
            bytes.resize(len);
            return bytes;
          }};
}

}  // namespace kestrune::ui
