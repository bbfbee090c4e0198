#pragma once
// The ICE task of a direct attempt: it runs the agent (timers, checks,
// events), sends what the agent wants sent from the socket standing for the
// packet's source, and publishes what the peer waits for: the nominated pair
// and whether ICE is connected.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "rtc/address.hpp"
#include "transfer/quic/socket.hpp"

namespace kestrune::transfer::quic {

struct IceStatus {
  std::optional<std::pair<rtc::Address, rtc::Address>> pair;  // (local, remote); never cleared
  bool connected = false;                                     // connected or completed
  bool operator==(const IceStatus&) const = default;
};

// Applies one ICE event to the status; true when it changed what is published.
bool apply_event(IceStatus& status, const rtc::IceEvent& event);

// Runs until cancelled (dropping the peer aborts it).
[[nodiscard]] rt::Task<void> drive_ice(std::vector<std::shared_ptr<DemuxSocket>> sockets,
                                       std::shared_ptr<SharedIce> ice, rt::WatchSender<IceStatus> status);

}  // namespace kestrune::transfer::quic
