#pragma once
// H.264 over RTP (RFC 6184, packetization mode 1): an access unit in Annex B
// form cut into RTP payloads (single NAL units, STAP-A aggregates of small
// units, FU-A fragments of large ones), and the receiving side that puts the
// payloads of each access unit back together in sequence order. Network input
// never reads past a payload, and what one unit may buffer is capped.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace kestrune::rtc {

// The payload limit of the share's video packets: an RTP packet with its
// header, extensions and SRTP tag stays well under a 1,500-byte path MTU.
inline constexpr std::size_t kH264RtpPayload = 1200;

// The NAL units of an Annex B byte stream, start codes (three or four bytes)
// and trailing zero bytes removed; bytes before the first start code and
// empty units are skipped. A stream without a start code has no units.
[[nodiscard]] std::vector<std::span<const std::uint8_t>> split_annex_b(std::span<const std::uint8_t> stream);

// The RTP payloads of one access unit, in sending order, none longer than
// `max_payload`; the caller sets the marker bit on the last. Consecutive units
// that fit together go into one STAP-A, a unit longer than `max_payload` into
// FU-A fragments. Units of types 0 and 24 to 31 (no encoder's) are left out.
// Empty when the stream holds no NAL unit or `max_payload` is under 3 bytes
// (no room for a fragment's two header bytes and one of data).
[[nodiscard]] std::vector<std::vector<std::uint8_t>> packetize_h264(std::span<const std::uint8_t> annex_b,
                                                                    std::size_t max_payload);

// One access unit put back together.
struct H264AccessUnit {
  std::vector<std::uint8_t> data;    // Annex B, a four-byte start code before each NAL unit
  std::uint32_t rtp_time = 0;        // 90 kHz media clock
  std::uint64_t first_sequence = 0;  // extended sequence numbers of its first and last packet
  std::uint64_t last_sequence = 0;
  bool idr = false;         // holds an IDR slice (NAL unit type 5)
  bool contiguous = false;  // no packet was lost and no unit dropped since the previous unit
};

class H264Depacketizer {
 public:
  struct Limits {
    // Packets that may arrive after a missing one before it counts as lost.
    // Every held packet lies within this window, which bounds the memory.
    std::size_t reorder_window = 128;
    // Larger units are dropped: network input cannot grow memory without limit.
    std::size_t max_unit_bytes = 8u << 20;
  };
  struct Counters {
    std::uint64_t received = 0;   // packets taken in
    std::uint64_t lost = 0;       // sequence numbers that never arrived within the window
    std::uint64_t late = 0;       // duplicates and packets behind the window, ignored
    std::uint64_t malformed = 0;  // payloads refused (bad FU start or end, STAP-A sizes past the end, ...)
    std::uint64_t dropped_units = 0;  // units given up: a packet lost, a payload refused, or too large
  };

  H264Depacketizer();
  explicit H264Depacketizer(Limits limits);

  // Takes one RTP packet's fields; returns the access units it completes, in
  // order. A unit is released once every packet from the one after the
  // previous unit's last up to its marker is present; a unit with a packet
  // missing, or whose beginning cannot be known to be whole (the packets
  // right after a loss), is dropped. Extended sequence numbers count on from
  // 65,536 plus the first packet's number; packets numbered before the first
  // one received are late.
  [[nodiscard]] std::vector<H264AccessUnit> push(std::uint16_t sequence, std::uint32_t rtp_time, bool marker,
                                                 std::span<const std::uint8_t> payload);

  [[nodiscard]] std::uint64_t lost() const { return counters_.lost; }
  [[nodiscard]] const Counters& counters() const { return counters_; }

 private:
  struct Packet {
    std::uint32_t rtp_time = 0;
    bool marker = false;
    std::vector<std::uint8_t> payload;
  };
  struct Unit {
    std::uint32_t rtp_time = 0;
    std::uint64_t first_sequence = 0;
    std::vector<std::uint8_t> data;
    bool broken = false;  // kept only to skip its remaining packets
    bool idr = false;
    std::optional<std::uint8_t> open_fragment;  // NAL type of an FU-A whose end has not come
  };
  struct Previous {
    std::uint32_t rtp_time = 0;
    bool marker = false;
  };

  [[nodiscard]] std::uint64_t extend(std::uint16_t sequence);
  void declare_lost(std::uint64_t up_to);
  void process(std::uint64_t sequence, std::uint32_t rtp_time, bool marker,
               std::span<const std::uint8_t> payload, std::vector<H264AccessUnit>& out);
  void start_unit(std::uint64_t sequence, std::uint32_t rtp_time, bool broken);
  void append_payload(std::span<const std::uint8_t> payload);
  bool append_nal(std::span<const std::uint8_t> header, std::span<const std::uint8_t> body);
  void break_unit();
  void finish_unit(std::uint64_t last_sequence, std::vector<H264AccessUnit>& out);

  Limits limits_;
  Counters counters_;
  std::optional<std::uint64_t> highest_;     // extended number of the newest packet seen
  std::uint64_t next_ = 0;                   // extended number of the next packet to process
  std::map<std::uint64_t, Packet> pending_;  // arrived ahead of `next_`
  std::optional<Previous> previous_;         // packet `next_ - 1`, when it arrived
  std::uint64_t gap_length_ = 0;             // packets lost right before `next_`
  bool started_ = false;                     // a packet has been processed
  bool clean_ = true;                        // nothing lost or dropped since the last released unit
  std::optional<Unit> unit_;
};

}  // namespace kestrune::rtc
