#pragma once
// The one door through which every text frame of a server's event websocket
// "/ws" enters the program. The socket loop hands the frames that arrived
// together to one Burst, in arrival order; route_text is a burst of one.
//
//   events::Burst burst(address, state, engines);
//   burst.route(frame);   // each frame handled before it returns
//   ...                   // the burst's end: each changed list sorted once,
//                         // the own permissions asked for at most once
//   events::route_text(frame, address, state);
//
// The frame is parsed once, within the strict reader's limits, and its top
// level decides where it goes:
//   - file-transfer signalling ("event":"file_...") to the running session of
//     its "transfer_id", else to the transfers' UI side
//     (engine_control::transfers::on_signal),
//   - device-link announcements ("event":"device_link_...") to the pending
//     sign-in requests,
//   - push events to events::handle_event (media-producer events are first copied
//     to every registered media session),
//   - forwarding-unit replies to the media session named by their "session_id".
// The engines keep the inboxes of their running sessions and take a frame
// through their own registry (transfer::SessionMap, voice::MediaSessions),
// under its own lock.
// Anything else is dropped.

#include <string>
#include <string_view>

#include "events/after_burst.hpp"
#include "state/handle.hpp"

namespace kestrune::engine_control {
struct Engines;
}

namespace kestrune::events {

// Frames of one server's socket routed one by one, with what is done once
// for all of them (after_burst.hpp) done when the burst ends.
class Burst {
 public:
  // `engines` are the state's (engine_control::engines), which outlive the burst.
  Burst(std::string address, state::AppState state, engine_control::Engines& engines);
  Burst(const Burst&) = delete;
  Burst& operator=(const Burst&) = delete;
  ~Burst();

  void route(std::string_view text);

 private:
  std::string address_;
  state::AppState state_;
  engine_control::Engines& engines_;
  AfterBurst after_;
};

void route_text(std::string_view text, const std::string& address, const state::AppState& state);

}  // namespace kestrune::events
