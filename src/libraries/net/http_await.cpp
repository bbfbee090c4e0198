/*
 * Turns the client's completion callbacks into tasks that can be awaited. CallbackAwaiter starts
 * the operation when the task suspends; the callback puts its value into a Handoff shared by both
 * sides and wakes the task, which moves the value out. The callback holds its own reference to the
 * Handoff, so it may still arrive after the awaiter is gone.
 */
#include "net/http_await.hpp"

#include <fmt/format.h>

#include <coroutine>
#include <cstdint>
#include <mutex>

namespace kestrune::net {
namespace {

// Where a callback from the client's strand leaves its value for the task.
template <class V>
struct Handoff {
  std::mutex mutex;
  std::optional<V> value;
  rt::detail::Waker waker;

  void complete(V v) {
    rt::detail::Waker to_wake;
    {
      std::lock_guard lock(mutex);
      value.emplace(std::move(v));
      // Copied under the lock but woken after it, so the resuming task does not meet a held mutex
      // in await_resume. If the awaiter has gone, the waker is empty and nobody is woken.
      to_wake = waker;
    }
    if (to_wake) to_wake->wake();
  }
};

// One callback-style operation as a leaf awaiter. `Start` receives the
// completion function and returns what cancels the operation.
template <class V, class Start>
class CallbackAwaiter {
 public:
  explicit CallbackAwaiter(Start start)
      : start_(std::move(start)), handoff_(std::make_shared<Handoff<V>>()) {}
  CallbackAwaiter(CallbackAwaiter&&) = default;
  // Destruction before a value came means the wait was cancelled: the waker is cleared first, then
  // the operation is cancelled outside the lock. A moved-from awaiter has no handoff and does
  // nothing.
  ~CallbackAwaiter() {
    if (!handoff_) return;
    bool done;
    {
      std::lock_guard lock(handoff_->mutex);
      done = handoff_->value.has_value();
      handoff_->waker.reset();
    }
    if (!done && cancel_) cancel_();
  }

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> h) {
    {
      std::lock_guard lock(handoff_->mutex);
      // Must be stored before start_ runs, because the completion may come on another thread
      // before start_ returns.
      handoff_->waker = rt::detail::suspend_current(h);
    }
    cancel_ = start_([handoff = handoff_](V v) { handoff->complete(std::move(v)); });
    return true;
  }

  V await_resume() {
    std::lock_guard lock(handoff_->mutex);
    handoff_->waker.reset();
    return std::move(*handoff_->value);
  }

 private:
  Start start_;
  std::shared_ptr<Handoff<V>> handoff_;
  std::function<void()> cancel_;
};

template <class V, class Start>
CallbackAwaiter<V, Start> awaiting(Start start) {
  return CallbackAwaiter<V, Start>(std::move(start));
}

}  // namespace

rt::Task<Result<HttpResponse>> send(const HttpClient& client, HttpRequest request) {
  co_return co_await awaiting<Result<HttpResponse>>(
      [&client, &request](auto complete) -> std::function<void()> {
        HttpClient::Pending pending = client.start(std::move(request), std::move(complete));
        return [pending] { pending.cancel(); };
      });
}

rt::Task<Result<std::optional<std::string>>> read_chunk(HttpResponse& response) {
  co_return co_await awaiting<Result<std::optional<std::string>>>(
      [&response](auto complete) -> std::function<void()> {
        response.read(std::move(complete));
        return nullptr;  // dropping the response is what aborts its body
      });
}

Error body_too_large(std::size_t limit) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::string size =
      limit % kMiB == 0 ? fmt::format("{} MiB", limit / kMiB) : fmt::format("{} bytes", limit);
  return Error(fmt::format("response body too large (more than {})", size));
}

rt::Task<Result<std::string>> read_all(HttpResponse& response, std::size_t limit) {
  const std::optional<std::uint64_t> declared = response.content_length();
  if (declared && *declared > limit) co_return std::unexpected(body_too_large(limit));
  std::string body;
  if (declared) body.reserve(static_cast<std::size_t>(*declared));
  for (;;) {
    KESTRUNE_CO_TRY(auto chunk, co_await read_chunk(response));
    if (!chunk) co_return body;
    // body never exceeds limit, so the subtraction cannot wrap. With a limit of 10 and 7 bytes
    // held, a chunk of 3 fits and one of 4 fails.
    if (chunk->size() > limit - body.size()) co_return std::unexpected(body_too_large(limit));
    body += *chunk;
  }
}

}  // namespace kestrune::net
