/*
 * Wraps PipeWire's loop, context and core in one owner and lets other threads wake that loop
 * through an eventfd. quit_channel() makes two ends that share a QuitState: send() adds to the
 * eventfd's counter, and the attached loop answers by running on_event, which passes the count to
 * the callback. The receiver must be detached while its loop still exists.
 */
#include "screenshare/pipewire_loop.hpp"

#include <sys/eventfd.h>

#include <cstring>
#include <mutex>

namespace kestrune::screenshare::pipewire {

void init() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Takes either sign: -2 and 2 give the same text.
std::string error_text(int negative_errno) {
  return std::strerror(negative_errno < 0 ? -negative_errno : negative_errno);
}

// An early return destroys `m`, whose destructor releases just the parts already made.
Result<MainLoop> MainLoop::connect() {
  init();
  MainLoop m;
  m.loop_ = pw_main_loop_new(nullptr);
  if (!m.loop_) return fail(error_text(errno ? errno : EIO));
  m.context_ = pw_context_new(m.loop(), nullptr, 0);
  if (!m.context_) return fail(error_text(errno ? errno : EIO));
  m.core_ = pw_context_connect(m.context_, nullptr, 0);
  // No daemon to talk to ("Host is down" without its socket): what a user
  // is told differs from a fault of the library's own.
  if (!m.core_) {
    // Saved before the message is built, since later calls may change errno.
    const int code = errno ? errno : ECONNREFUSED;
    return fail(Error(ErrorKind::unavailable, "cannot connect to PipeWire: " + error_text(code), code));
  }
  return m;
}

MainLoop::MainLoop(MainLoop&& other) noexcept
    : loop_(std::exchange(other.loop_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      core_(std::exchange(other.core_, nullptr)) {}

// The core lives on the context and the context on the loop, so the order matters. A moved-from
// object holds nulls and releases nothing.
MainLoop::~MainLoop() {
  if (core_) pw_core_disconnect(core_);
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_main_loop_destroy(loop_);
}

// Both ends share ownership, so the descriptor stays open for a send() that races with the
// receiver's end. Non-blocking mode keeps a full counter from stalling the sender.
struct QuitState {
  base::UniqueFd event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> receiver_alive{true};
};

std::pair<QuitSender, QuitReceiver> quit_channel() {
  auto state = std::make_shared<QuitState>();
  return {QuitSender(state), QuitReceiver(state)};
}

bool QuitSender::send() const {
  if (!state_ || !state_->receiver_alive.load()) return false;
  const std::uint64_t one = 1;
  return ::write(state_->event.get(), &one, sizeof one) == sizeof one;
}

// A moved-from receiver has no state, so its destruction does not mark the channel dead.
QuitReceiver::~QuitReceiver() {
  detach();
  if (state_) state_->receiver_alive.store(false);
}

// PipeWire's loop macros compare a signed version with an unsigned one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"

bool QuitReceiver::attach(pw_loop* loop, std::function<void(std::uint64_t)> on_quit) {
  if (!state_ || !state_->event) return false;
  // The old source holds a raw pointer to the old callback, so it must go before that callback is
  // replaced.
  detach();
  on_quit_ = std::make_unique<std::function<void(std::uint64_t)>>(std::move(on_quit));
  // `false` leaves closing the descriptor to QuitState. The callback sits on the heap, so its
  // address survives a move of the receiver.
  source_ =
      pw_loop_add_io(loop, state_->event.get(), SPA_IO_IN, false, &QuitReceiver::on_event, on_quit_.get());
  loop_ = source_ ? loop : nullptr;
  return source_ != nullptr;
}

void QuitReceiver::detach() {
  if (source_) pw_loop_destroy_source(loop_, source_);
  source_ = nullptr;
  loop_ = nullptr;
}

#pragma GCC diagnostic pop

void QuitReceiver::on_event(void* data, int fd, std::uint32_t) {
  std::uint64_t pending = 0;
  // Reading resets the counter, or the loop would wake again at once. Three sends before one
  // wake-up arrive as a single call with 3.
  if (::read(fd, &pending, sizeof pending) != sizeof pending || pending == 0) return;
  (*static_cast<std::function<void(std::uint64_t)>*>(data))(pending);
}

}  // namespace kestrune::screenshare::pipewire
