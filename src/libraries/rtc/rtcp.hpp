#pragma once
// RTCP (RFC 3550, RFC 4585, RFC 5104): reading compound packets with every
// length and count checked, writing the reports and feedback we send, and
// the report maths: loss, interarrival jitter and round-trip time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kestrune::rtc {

struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;  // of 256
  std::int32_t cumulative_lost = 0;
  std::uint32_t highest_sequence = 0;
  std::uint32_t jitter = 0;  // clock units
  std::uint32_t last_sr = 0;
  std::uint32_t delay_since_last_sr = 0;  // 1/65536 s
  bool operator==(const ReportBlock&) const = default;
};

namespace rtcp {
struct SenderReport {
  std::uint32_t ssrc = 0;
  std::uint64_t ntp = 0;
  std::uint32_t rtp_time = 0;
  std::uint32_t packets = 0;
  std::uint32_t octets = 0;
  std::vector<ReportBlock> reports;
  bool operator==(const SenderReport&) const = default;
};
struct ReceiverReport {
  std::uint32_t ssrc = 0;
  std::vector<ReportBlock> reports;
  bool operator==(const ReceiverReport&) const = default;
};
struct Sdes {
  std::vector<std::pair<std::uint32_t, std::string>> cnames;
  bool operator==(const Sdes&) const = default;
};
struct Bye {
  std::vector<std::uint32_t> ssrcs;
  bool operator==(const Bye&) const = default;
};
struct Nack {
  std::uint32_t sender = 0, media = 0;
  std::vector<std::uint16_t> lost;
  bool operator==(const Nack&) const = default;
};
struct Pli {
  std::uint32_t sender = 0, media = 0;
  bool operator==(const Pli&) const = default;
};
struct Fir {
  std::uint32_t sender = 0;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> entries;  // ssrc, command sequence
  bool operator==(const Fir&) const = default;
};
struct Remb {
  std::uint32_t sender = 0;
  std::uint64_t bitrate = 0;
  std::vector<std::uint32_t> ssrcs;
  bool operator==(const Remb&) const = default;
};
// Transport-wide feedback: for each sequence number from `base_sequence`
// on, its receive delta in 250 us ticks (the first one from the reference
// time, a multiple of 64 ms), or none when the packet was not received.
struct TransportFeedback {
  std::uint32_t sender = 0, media = 0;
  std::uint16_t base_sequence = 0;
  std::int32_t reference_time = 0;  // 64 ms units, 24-bit signed
  std::uint8_t feedback_count = 0;
  std::vector<std::optional<std::int32_t>> deltas;
  bool operator==(const TransportFeedback&) const = default;
};
// Any other valid packet (XR, APP, other feedback): skipped.
struct Other {
  std::uint8_t type = 0;
  bool operator==(const Other&) const = default;
};
}  // namespace rtcp

using RtcpPacket = std::variant<rtcp::SenderReport, rtcp::ReceiverReport, rtcp::Sdes, rtcp::Bye, rtcp::Nack,
                                rtcp::Pli, rtcp::Fir, rtcp::Remb, rtcp::TransportFeedback, rtcp::Other>;

// The packets of a compound datagram, or none when any of them is malformed.
[[nodiscard]] std::optional<std::vector<RtcpPacket>> read_rtcp(std::span<const std::uint8_t> datagram);
// Appends one packet.
void write_rtcp(const RtcpPacket& packet, std::vector<std::uint8_t>& out);

// NTP time (RFC 5905: seconds since 1900 in the high 32 bits) of a wall-clock instant.
[[nodiscard]] std::uint64_t ntp_time(std::chrono::system_clock::time_point wall);
[[nodiscard]] inline std::uint32_t ntp_middle(std::uint64_t ntp) {
  return static_cast<std::uint32_t>(ntp >> 16);
}

// Round-trip time from a report block of ours received at `now_ntp` (RFC 3550 6.4.1),
// none when the block refers to no sender report.
[[nodiscard]] std::optional<std::chrono::microseconds> round_trip(const ReportBlock& block,
                                                                  std::uint64_t now_ntp);

// Reception statistics of one incoming stream (RFC 3550 A.1, A.3, A.8).
class ReceiveStats {
 public:
  explicit ReceiveStats(std::uint32_t clock_rate) : clock_rate_(clock_rate) {}

  // One packet: its sequence number and RTP time, and when it arrived.
  void on_packet(std::uint16_t sequence, std::uint32_t rtp_time,
                 std::chrono::steady_clock::time_point arrival, std::size_t bytes);
  // A sender report from this stream's source, received at `now`.
  void on_sender_report(std::uint64_t ntp, std::chrono::steady_clock::time_point now);

  // The block for our next report; moves the interval on.
  [[nodiscard]] ReportBlock report(std::uint32_t ssrc, std::chrono::steady_clock::time_point now);

  [[nodiscard]] std::uint64_t packets() const { return received_; }
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
  [[nodiscard]] std::uint32_t jitter() const { return static_cast<std::uint32_t>(jitter_); }
  [[nodiscard]] std::uint32_t extended_highest() const { return cycles_ + max_seq_; }
  [[nodiscard]] std::int64_t cumulative_lost() const;
  // Fraction lost over the last report interval (0..1), none before the first report.
  [[nodiscard]] std::optional<float> last_fraction_lost() const { return last_fraction_; }

 private:
  std::uint32_t clock_rate_;
  bool started_ = false;
  std::uint16_t max_seq_ = 0;
  std::uint32_t cycles_ = 0;
  std::uint32_t base_seq_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t expected_prior_ = 0;
  std::uint64_t received_prior_ = 0;
  double jitter_ = 0;
  std::optional<std::int64_t> last_transit_;
  std::optional<std::chrono::steady_clock::time_point> origin_;
  std::uint32_t last_sr_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_sr_at_;
  std::optional<float> last_fraction_;
};

}  // namespace kestrune::rtc
