#include "session/socket_inputs.hpp"

#include <utility>

#include "api/install_id.hpp"
#include "session/wake.hpp"

namespace kestrune::session {

namespace {

rt::Task<void> pump_frames(Socket& socket, rt::Sender<SocketInput> inputs,
                           rt::Receiver<std::monostate>& handled) {
  while (auto frame = co_await socket.next()) {
    inputs.send(std::move(*frame));
    if (!co_await handled.recv()) co_return;
  }
  inputs.send(SocketEnded{});
}

rt::Task<void> pump_outgoing(rt::Receiver<std::string>& outgoing, rt::Sender<SocketInput> inputs) {
  while (auto text = co_await outgoing.recv()) inputs.send(OutgoingText{std::move(*text)});
  inputs.send(OutgoingClosed{});
}

rt::Task<void> pump_wakes(rt::Sender<SocketInput> inputs) {
  auto subscription = wake::wakes().subscribe();
  while (co_await subscription.changed()) inputs.send(Woke{});
}

// Starts with the value as it stands, so that a change between the session's
// first look and this subscription is not missed; the session drops repeats.
rt::Task<void> pump_idle(rt::Sender<SocketInput> inputs) {
  auto flag = api::device::idle_channel().subscribe();
  for (bool changed = true; changed; changed = co_await flag.changed())
    inputs.send(IdleChanged{flag.read_and_mark_seen()});
}

rt::Task<void> pump_ticks(rt::Instant first, rt::Duration every, rt::Sender<SocketInput> inputs) {
  for (rt::Instant next = first;; next += every) {
    co_await rt::sleep_until(next);
    inputs.send(Tick{});
  }
}

}  // namespace

SocketInputs::SocketInputs(Socket& socket, rt::Receiver<std::string>& outgoing, bool idle_aware,
                           rt::Instant first_tick, rt::Duration tick_every)
    : tick_every_(tick_every) {
  const rt::Sender<SocketInput>& tx = inputs_.first;
  pumps_.spawn(pump_frames(socket, tx, handled_.second));
  pumps_.spawn(pump_outgoing(outgoing, tx));
  pumps_.spawn(pump_wakes(tx));
  if (idle_aware) pumps_.spawn(pump_idle(tx));
  restart_ticks(first_tick);
}

void SocketInputs::restart_ticks(rt::Instant first) {
  ticks_ = rt::spawn(pump_ticks(first, tick_every_, inputs_.first));
}

void SocketInputs::stop() {
  ticks_.cancel();
  pumps_.cancel_all();
}

}  // namespace kestrune::session
