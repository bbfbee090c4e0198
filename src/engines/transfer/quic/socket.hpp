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
  void notify() {
    pair_.first.send_modify([](std::uint64_t& n) { ++n; });
  }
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

// One received QUIC datagram. `bytes` lies in the socket's receive buffer
// and stays valid until the socket's next receive.
struct Received {
  rtc::Address from;
  std::span<const std::uint8_t> bytes;
};

// Datagrams laid end to end in a send buffer: `length` bytes from `offset`,
// every one `segment` bytes long but the last, which may be shorter. One
// run goes out as one system call when the kernel segments it (UDP GSO).
struct Run {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::size_t segment = 0;
};

// What the kernel lets this socket batch: datagrams per send (segmentation
// offload), per receive slot (receive offload), and whether it may fragment.
struct UdpState {
  std::size_t max_send_segments = 1;
  std::size_t max_recv_segments = 1;
  bool may_fragment = true;
};

// Sends and receives move at most this many segments per system call slot.
inline constexpr std::size_t kMaxSegments = 64;
// The payload one segmented send may carry (an IP datagram's limit, headers left out).
inline constexpr std::size_t kMaxSegmentedPayload = 65'000;

// At least 20 bytes, first byte 0 to 3, the magic cookie in bytes 4 to 7.
[[nodiscard]] bool is_stun(std::span<const std::uint8_t> bytes);

// Hands one STUN-shaped datagram to the agent when it parses and the agent
// takes it (as received now, from `from` to `local`); true when it parsed,
// and then the ICE task is to be woken.
bool hand_to_agent(std::span<const std::uint8_t> bytes, const rtc::Address& from, SharedIce& ice,
                   const rtc::Address& local);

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

  [[nodiscard]] const UdpState& udp_state() const { return state_; }
  // For tests: what a kernel without segmentation offload gives.
  void disable_offload() { state_ = UdpState{}; }

  // Waits until datagrams are there; false when the socket failed.
  [[nodiscard]] rt::Task<bool> readable();
  // The datagrams waiting now (up to a few batches, coalesced ones split
  // into their segments), STUN handed to the agent; the QUIC ones are
  // returned in order, valid until the next call. Empty when none waited.
  [[nodiscard]] std::span<const Received> receive();
  // Without waiting; false when the system has no room now (would block).
  [[nodiscard]] Result<bool> try_send(const rtc::Address& to, std::span<const std::uint8_t> bytes);
  // Sends `runs` of `buffer` in order, without waiting, with as few system
  // calls as the kernel allows. Returns how many bytes went from the start
  // of the first run (always whole datagrams): less than all when the
  // system had no room. A kernel that refuses segmentation offload gets
  // the same datagrams one by one from then on.
  [[nodiscard]] Result<std::size_t> try_send_runs(const rtc::Address& to,
                                                  std::span<const std::uint8_t> buffer,
                                                  std::span<const Run> runs);
  [[nodiscard]] rt::Task<bool> writable();
  // Waits for room; errors are dropped.
  [[nodiscard]] rt::Task<void> send(rtc::Address to, std::vector<std::uint8_t> bytes);

  // "DemuxSocket { local: 1.2.3.4:5 }".
  [[nodiscard]] std::string debug() const;

 private:
  [[nodiscard]] Result<std::size_t> send_segmented(const std::uint8_t* sa, std::uint32_t sa_len,
                                                   std::span<const std::uint8_t> buffer,
                                                   std::span<const Run> runs);
  [[nodiscard]] Result<std::size_t> send_each(const std::uint8_t* sa, std::uint32_t sa_len,
                                              std::span<const std::uint8_t> buffer,
                                              std::span<const Run> runs);

  std::unique_ptr<udp::socket> socket_;
  rtc::Address local_;
  std::shared_ptr<SharedIce> ice_;
  UdpState state_;
  std::vector<std::uint8_t> storage_;  // the receive slots, kept between receives
  std::vector<Received> received_;
};

}  // namespace kestrune::transfer::quic
