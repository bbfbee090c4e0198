// KWin screencast streams: one thread and one connection per stream, which
// must stay open for as long as the stream runs.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "rt/owned_thread.hpp"
#include "screenshare/kwin.hpp"
#include "zkde-screencast-unstable-v1-client-protocol.h"

namespace kestrune::screenshare::kwin {

namespace {

// PipeWire's "any node": a stream aimed at it would capture whatever the
// daemon picks, so KWin handing it out is no answer.
constexpr std::uint32_t kAnyNode = 0xffffffff;

// The stream thread's first answer, success with the node or a failure,
// for start_stream; whatever the thread sends after it goes nowhere.
class StreamAnswer {
 public:
  void send(Result<std::uint32_t> answer) {
    std::lock_guard lock(mutex_);
    if (!answer_) answer_ = std::move(answer);
    changed_.notify_all();
  }
  void sender_gone() {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    changed_.notify_all();
  }
  // The answer; none when the thread ended without one.
  std::optional<Result<std::uint32_t>> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return answer_ || sender_gone_; });
    return std::move(answer_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Result<std::uint32_t>> answer_;
  bool sender_gone_ = false;
};

// The stream object, destroyed on our side when the thread ends unless
// closed first (close is its destructor request).
class StreamObject {
 public:
  explicit StreamObject(zkde_screencast_stream_unstable_v1* stream) : stream_(stream) {}
  StreamObject(const StreamObject&) = delete;
  StreamObject& operator=(const StreamObject&) = delete;
  ~StreamObject() {
    if (stream_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(stream_));
  }
  [[nodiscard]] zkde_screencast_stream_unstable_v1* get() const { return stream_; }
  void close(wl_display* display) {
    zkde_screencast_stream_unstable_v1_close(std::exchange(stream_, nullptr));
    wl_display_flush(display);  // the connection closes next anyway
  }

 private:
  zkde_screencast_stream_unstable_v1* stream_;
};

const zkde_screencast_stream_unstable_v1_listener kStreamListener{
    .closed =
        [](void* data, zkde_screencast_stream_unstable_v1*) {
          static_cast<Session*>(data)->stream_status = StreamClosed{};
        },
    .created = [](void* data, zkde_screencast_stream_unstable_v1*,
                  std::uint32_t node) { static_cast<Session*>(data)->stream_status = StreamCreated{node}; },
    .failed =
        [](void* data, zkde_screencast_stream_unstable_v1*, const char* error) {
          static_cast<Session*>(data)->stream_status =
              StreamFailed{error ? base::unicode::replace_invalid(error) : std::string()};
        },
};

// Dispatches the stream's events until KWin closes it or the owner closes
// the write end of the stop pipe; no time limit, the stream runs for as long
// as the capture does.
// Until KWin closes the stream, the owner lets go of the stop descriptor's
// write end, or quit's event descriptor is raised.
Result<void> keep_alive(Session& session, int stop_fd, int quit_fd) {
  wl_display* display = session.display();
  for (;;) {
    if (wl_display_dispatch_queue_pending(display, session.queue()) < 0)
      return fail(session.connection_error());
    if (wl_display_flush(display) < 0 && errno != EAGAIN) return fail(session.connection_error());
    if (std::holds_alternative<StreamClosed>(*session.stream_status)) return {};
    if (wl_display_prepare_read_queue(display, session.queue()) != 0) continue;
    pollfd fds[3] = {{.fd = wl_display_get_fd(display), .events = POLLIN, .revents = 0},
                     {.fd = stop_fd, .events = POLLIN, .revents = 0},
                     {.fd = quit_fd, .events = POLLIN, .revents = 0}};
    if (::poll(fds, 3, -1) < 0) {
      const int code = errno;
      wl_display_cancel_read(display);
      if (code == EINTR) continue;
      return fail(Error::system(code, "waiting on the KWin stream: "));
    }
    if (fds[1].revents != 0 || fds[2].revents != 0) {  // the owner let go of the write end, or quit
      wl_display_cancel_read(display);
      return {};
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (wl_display_read_events(display) < 0) return fail(session.connection_error());
    } else {
      wl_display_cancel_read(display);
    }
  }
}

// Requests the stream, answers start_stream, then keeps the stream alive.
Result<void> run_stream(Session& session, const Target& target, bool pointer, int stop_fd, int quit_fd,
                        StreamAnswer& answer) {
  if (!session.screencast) return fail("zkde_screencast_unstable_v1 not offered");
  const std::uint32_t mode =
      pointer ? ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_EMBEDDED : ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN;
  zkde_screencast_stream_unstable_v1* requested = nullptr;
  if (target.kind == Target::Kind::Output) {
    KESTRUNE_TRY(session.roundtrip());  // the outputs' names
    auto it = std::find_if(session.outputs.begin(), session.outputs.end(),
                           [&](const OutputInfo& o) { return o.name == target.name; });
    if (it == session.outputs.end()) return fail(fmt::format("monitor {} is gone", target.name));
    requested = zkde_screencast_unstable_v1_stream_output(session.screencast, it->output, mode);
  } else {
    requested = zkde_screencast_unstable_v1_stream_window(session.screencast, target.name.c_str(), mode);
  }
  if (!requested) return fail(session.connection_error());
  StreamObject stream(requested);
  zkde_screencast_stream_unstable_v1_add_listener(stream.get(), &kStreamListener, &session);

  KESTRUNE_TRY(session.dispatch_until([&] { return session.stream_status.has_value(); }, kWaylandWait));
  if (auto* failed = std::get_if<StreamFailed>(&*session.stream_status)) return fail(failed->error);
  if (std::holds_alternative<StreamClosed>(*session.stream_status)) return fail("closed before it started");
  const std::uint32_t node = std::get<StreamCreated>(*session.stream_status).node;
  if (node == kAnyNode) return fail("KWin named no PipeWire node");
  answer.send(node);

  // A failure after created is stored and not acted on: only closed ends it.
  KESTRUNE_TRY(keep_alive(session, stop_fd, quit_fd));
  stream.close(session.display());
  return {};
}

void stream_thread(Target target, base::UniqueFd stop, int quit_fd, bool pointer,
                   std::shared_ptr<StreamAnswer> answer) {
  struct Gone {
    StreamAnswer& answer;
    ~Gone() { answer.sender_gone(); }
  } gone{*answer};
  auto session = Session::connect();
  if (!session) {
    answer->send(fail(session.error()));
    return;
  }
  // Once answered, a later error finds nobody listening: dropping the
  // connection ends the stream on KWin's side.
  if (auto ran = run_stream(**session, target, pointer, stop.get(), quit_fd, *answer); !ran)
    answer->send(fail(ran.error()));
  stop.reset();
}

}  // namespace

Result<Stream> start_stream(const Target& target, bool pointer) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Error::system(errno));
  base::UniqueFd read_end(ends[0]);
  base::UniqueFd write_end(ends[1]);
  // Quit's stop raises this; it lives as long as the thread or its stop may use it.
  auto quit = std::make_shared<base::UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (quit->get() < 0) return fail(Error::system(errno));
  auto answer = std::make_shared<StreamAnswer>();
  if (!rt::spawn_owned(
          "kwin-screencast",
          [target, read_end = std::move(read_end), quit, pointer, answer]() mutable {
            stream_thread(target, std::move(read_end), quit->get(), pointer, answer);
          },
          [quit] {
            const std::uint64_t one = 1;
            (void)!::write(quit->get(), &one, sizeof one);
          }))
    return fail("spawning kwin-screencast thread failed");
  auto reply = answer->wait();
  if (!reply) return fail("KWin screencast thread exited");
  if (!*reply) return fail(reply->error().prefixed("KWin refused the screencast: "));
  return Stream{.stop = std::move(write_end), .node_id = **reply};
}

}  // namespace kestrune::screenshare::kwin
