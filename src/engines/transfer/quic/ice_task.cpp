/*
 * Each pass of the loop lets the agent handle its timers, collects its packets and events,
 * publishes the status if an event came, sends the packets, and sleeps until the agent's next
 * deadline or a wake. The agent is shared with the sockets and the peer, so it is touched only
 * under its mutex.
 */
#include "transfer/quic/ice_task.hpp"

#include <chrono>

#include "rt/clock.hpp"
#include "rt/combinators.hpp"

namespace kestrune::transfer::quic {

using namespace std::chrono_literals;

bool apply_event(IceStatus& status, const rtc::IceEvent& event) {
  if (const auto* changed = std::get_if<rtc::ice_event::StateChanged>(&event)) {
    status.connected =
        changed->state == rtc::IceState::connected || changed->state == rtc::IceState::completed;
    return true;
  }
  const auto& nominated = std::get<rtc::ice_event::Nominated>(event);
  status.pair = std::make_pair(nominated.local, nominated.remote);
  return true;
}

rt::Task<void> drive_ice(std::vector<std::shared_ptr<DemuxSocket>> sockets, std::shared_ptr<SharedIce> ice,
                         rt::WatchSender<IceStatus> status) {
  auto wake = ice->wake.subscribe();
  IceStatus current;
  for (;;) {
    std::vector<rtc::Transmit> out;
    std::chrono::steady_clock::time_point deadline;
    bool publish = false;
    {
      // The packets are gathered first and sent after the lock is gone: the sends suspend, and a
      // mutex held across a suspension would block the agent's other users.
      std::lock_guard lock(ice->mutex);
      const auto now = std::chrono::steady_clock::now();
      ice->agent.handle_timeout(now);
      while (auto t = ice->agent.poll_transmit()) out.push_back(std::move(*t));
      while (auto e = ice->agent.poll_event()) publish = apply_event(current, *e) || publish;
      deadline = ice->agent.poll_timeout().value_or(now + 1s);
    }
    if (publish) status.send(current);
    for (auto& t : out) {
      for (const auto& s : sockets) {
        // A packet whose source matches none of the sockets is dropped.
        if (s->local() != t.source) continue;
        co_await s->send(t.destination, std::move(t.bytes));
        break;
      }
    }
    const auto wait =
        std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
    auto woken =
        co_await rt::select(rt::sleep(std::chrono::duration_cast<rt::Duration>(wait)), wake.changed());
    (void)woken;
  }
}

}  // namespace kestrune::transfer::quic
