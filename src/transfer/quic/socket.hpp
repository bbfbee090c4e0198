#pragma once
// The UDP side of a direct attempt: one socket per address family, shared by
// the ICE agent (its STUN checks) and the QUIC connection, so the pair ICE
// proves is the pair QUIC travels on. Every receive sorts the datagrams:
// STUN goes to the agent, the rest is QUIC.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "base/error.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "rtc/address.hpp"
#include "rtc/ice.hpp"

namespace kestrune::transfer::quic {

using udp = boost::asio::ip::udp;

inline constexpr int kSocketBuffer = 8'388'608;

// A wake-up that is stored when nobody waits (one permit).
class Wake {
 public:
  Wake() : pair_(rt::watch<std::uint64_t>(0)) {}
  void notify() { pair_.first.send_modify([](std::uint64_t& n) { ++n; }); }
  [[nodiscard]] rt::WatchReceiver<std::uint64_t> subscribe() const { return pair_.first.subscribe(); }

 private:
  std::pair<rt::WatchSender<std::uint64_t>, rt::WatchReceiver<std::uint64_t>> pair_;
};

// The ICE agent of one attempt behind its lock, with the ICE task's wake-up.
struct SharedIce {
  explicit SharedIce(rtc::IceAgent a) : agent(std::move(a)) {}
  std::mutex mutex;  // held for one short step, never across a wait
  rtc::IceAgent agent;
  Wake wake;
};

struct Datagram {
  rtc::Address from;
  std::vector<std::uint8_t> bytes;
};

// At least 20 bytes, first byte 0 to 3, the magic cookie in bytes 4 to 7.
[[nodiscard]] bool is_stun(std::span<const std::uint8_t> bytes);

// Hands the STUN datagrams of `batch` to the agent (as received now, from
// their sender to `local`) and keeps the rest, in order.
void sort_batch(std::vector<Datagram>& batch, SharedIce& ice, const rtc::Address& local);

// A non-blocking UDP socket bound to `address` with 8 MiB buffers (failures
// to get them ignored); IPv6 sockets are IPv6-only.
[[nodiscard]] Result<std::unique_ptr<udp::socket>> bind(const rtc::Address& address);

// The local address the system would use towards `destination`; nothing is sent.
[[nodiscard]] std::optional<rtc::Address> route_to(const rtc::Address& destination);

class DemuxSocket {
 public:
  DemuxSocket(std::unique_ptr<udp::socket> socket, rtc::Address local, std::shared_ptr<SharedIce> ice);

  // The host candidate's address this socket stands for (not the wildcard it is bound to).
  [[nodiscard]] const rtc::Address& local() const { return local_; }
  [[nodiscard]] const std::shared_ptr<SharedIce>& ice() const { return ice_; }

  // Waits until datagrams are there; false when the socket failed.
  [[nodiscard]] rt::Task<bool> readable();
  // Every datagram waiting now, STUN handed to the agent; the QUIC ones are returned.
  [[nodiscard]] std::vector<Datagram> receive();
  // Without waiting; false when the system has no room now (would block).
  [[nodiscard]] Result<bool> try_send(const rtc::Address& to, std::span<const std::uint8_t> bytes);
  [[nodiscard]] rt::Task<bool> writable();
  // Waits for room; errors are dropped.
  [[nodiscard]] rt::Task<void> send(rtc::Address to, std::vector<std::uint8_t> bytes);

  // "DemuxSocket { local: 1.2.3.4:5 }".
  [[nodiscard]] std::string debug() const;

 private:
  std::unique_ptr<udp::socket> socket_;
  rtc::Address local_;
  std::shared_ptr<SharedIce> ice_;
};

}  // namespace kestrune::transfer::quic
