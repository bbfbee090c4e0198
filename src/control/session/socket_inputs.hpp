#pragma once
// The one input loop of a websocket session (the event socket and the DM
// link): everything the session reacts to arrives in one queue and in
// arrival order, so that no source starves another and nothing that arrived
// is lost when the session ends.
//
//   session::SocketInputs inputs(socket, outgoing, idle_aware, start + tick, tick);
//   while (auto input = co_await inputs.next()) {
//     if (auto* frame = std::get_if<session::Frame>(&*input)) { handle(*frame); inputs.frame_handled(); }
//     ...
//   }
//
// Dropping it (or stop()) stops every source.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "session/ws_socket.hpp"

namespace kestrune::session {

struct SocketEnded {};  // the socket closed or failed
struct OutgoingText {
  std::string text;
};
struct OutgoingClosed {};  // nobody can queue texts any more
struct Woke {};            // the machine woke from sleep
struct Tick {};
struct IdleChanged {
  bool idle = false;
};
using SocketInput = std::variant<Frame, SocketEnded, OutgoingText, OutgoingClosed, Woke, Tick, IdleChanged>;

class SocketInputs {
 public:
  // Starts the sources: the frames of `socket`, the texts of `outgoing`, the
  // wakes, the idle flag when `idle_aware` (first its value as it stands),
  // and a tick at `first_tick`, then every `tick_every`. Both `socket` and
  // `outgoing` must outlive this.
  SocketInputs(Socket& socket, rt::Receiver<std::string>& outgoing, bool idle_aware, rt::Instant first_tick,
               rt::Duration tick_every);
  SocketInputs(const SocketInputs&) = delete;
  SocketInputs& operator=(const SocketInputs&) = delete;
  ~SocketInputs() { stop(); }

  // The next input; none only after stop().
  [[nodiscard]] auto next() { return inputs_.second.recv(); }
  // One frame at a time: the next is read off the socket only once the
  // session has handled this one, so a busy session holds the socket back
  // instead of queueing what the server sends.
  void frame_handled() { handled_.first.send({}); }
  // Ticks from `first` on instead (late ticks are delivered late, not skipped).
  void restart_ticks(rt::Instant first);
  void stop();

 private:
  rt::Duration tick_every_;
  std::pair<rt::Sender<SocketInput>, rt::Receiver<SocketInput>> inputs_ = rt::unbounded<SocketInput>();
  std::pair<rt::Sender<std::monostate>, rt::Receiver<std::monostate>> handled_ =
      rt::unbounded<std::monostate>();
  rt::JoinHandle<void> ticks_;
  rt::Scope pumps_;  // last: stopped before the queues go
};

}  // namespace kestrune::session
