#pragma once
// One DM link per signed-in server: a long-lived root task that loads the
// server's DM state over REST, reconciles this device's key there, then keeps
// "/ws/dm" open (events in, the queued texts of link_senders out, keepalive,
// wake and idle probes) and reconnects with a growing delay.
//
//   dm::sync_dm_links(state);   // an effect of the root component: tracked reads of the servers
//
// The screens see a link only through link_status and the members it fills;
// its warnings go to the log ("dm: ...").

#include <chrono>
#include <string>

#include "net/websocket.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::dm {

inline constexpr std::chrono::seconds kKeepaliveTick{15};
inline constexpr std::chrono::seconds kSilenceLimit{35};
inline constexpr std::chrono::seconds kIdleSilenceLimit{660};
inline constexpr std::chrono::seconds kProbeLimit{5};
// A link connected for longer than this starts its next retry after 1 s again.
inline constexpr std::chrono::seconds kStableLink{10};
// The largest event frame read: one sealed message with its two reaction sets
// is a few kilobytes, a long text some hundreds; larger frames are dropped.
inline constexpr std::size_t kMaxEventBytes = 1024 * 1024;

// How a socket session ended.
enum class SessionEnd : std::uint8_t {
  Ended,      // handshake failed, stream ended, silence, failed probe or send
  NoService,  // the upgrade was answered with HTTP 404: the server has no DM socket
};

// Starts the links of the wanted servers (signed in and awake, or open) and
// stops, forgetting what they loaded, those no longer wanted or signed in as
// another user.
void sync_dm_links(const state::AppState& state);

// The task of one server's link; ends when the server has no saved sign-in at
// the start of an attempt, or has no DM service (status Unsupported).
[[nodiscard]] rt::Task<void> run_link(std::string address, state::AppState state);

// One socket session, to its end.
[[nodiscard]] rt::Task<SessionEnd> run_dm_ws(state::AppState state, std::string address,
                                             net::WsRequest request, rt::Receiver<std::string> outgoing);

}  // namespace kestrune::dm
