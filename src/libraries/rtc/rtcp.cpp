/*
 * Turns received RTCP bytes into typed packets and back, and keeps the per-stream counters that
 * fill outgoing report blocks. read_rtcp cuts a datagram into packets and hands each body to
 * read_one, which passes transport-wide feedback on to read_transport_feedback. write_rtcp goes
 * the other way through Writer, which reserves a header, appends fields and fills in the length
 * last. ReceiveStats is fed by on_packet and on_sender_report, and report() closes an interval.
 */
#include "rtc/rtcp.hpp"

#include "rtc/bytes.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::rtc {
namespace {

using bytes::be16;
using bytes::be32;

// Appends big-endian fields to a vector it borrows, which must outlive it. header() returns an
// index, not a pointer, because push_back may move the storage.
struct Writer {
  std::vector<std::uint8_t>& out;
  void u8(std::uint8_t v) { out.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  // Header with a placeholder length; finish() fills it in.
  std::size_t header(std::uint8_t count, std::uint8_t type) {
    std::size_t at = out.size();
    u8(static_cast<std::uint8_t>(0x80 | (count & 0x1F)));
    u8(type);
    u16(0);
    return at;
  }
  // Call after the last field, or later bytes go uncounted. Alignment is measured from `at`, since
  // other packets may precede it. The length is in 32-bit words minus one: a 12-byte PLI gives 12
  // / 4 - 1 = 2.
  void finish(std::size_t at) {
    while ((out.size() - at) % 4 != 0) u8(0);
    auto words = static_cast<std::uint16_t>((out.size() - at) / 4 - 1);
    out[at + 2] = static_cast<std::uint8_t>(words >> 8);
    out[at + 3] = static_cast<std::uint8_t>(words);
  }
  void block(const ReportBlock& b) {
    u32(b.ssrc);
    u8(b.fraction_lost);
    // The wire field is 24-bit two's complement. Clamping before the mask keeps a large loss from
    // changing sign: 9000000 is sent as 0x7FFFFF, and -1 as 0xFFFFFF.
    auto lost = static_cast<std::uint32_t>(std::clamp(b.cumulative_lost, -0x800000, 0x7FFFFF)) & 0xFFFFFF;
    u8(static_cast<std::uint8_t>(lost >> 16));
    u16(static_cast<std::uint16_t>(lost));
    u32(b.highest_sequence);
    u32(b.jitter);
    u32(b.last_sr);
    u32(b.delay_since_last_sr);
  }
};

// Reads 24 bytes unchecked; callers first compare the body size with 24 * count.
ReportBlock read_block(const std::uint8_t* p) {
  ReportBlock b;
  b.ssrc = be32(p);
  b.fraction_lost = p[4];
  // Sign-extended by hand: 0xFFFFFE has bit 23 set, becomes 0xFFFFFFFE and so -2.
  std::uint32_t lost = (std::uint32_t{p[5]} << 16) | (std::uint32_t{p[6]} << 8) | p[7];
  b.cumulative_lost =
      (lost & 0x800000) ? static_cast<std::int32_t>(lost | 0xFF000000u) : static_cast<std::int32_t>(lost);
  b.highest_sequence = be32(p + 8);
  b.jitter = be32(p + 12);
  b.last_sr = be32(p + 16);
  b.delay_since_last_sr = be32(p + 20);
  return b;
}

// Packet status chunks, then the receive deltas they announce
// (draft-holmer-rmcat-transport-wide-cc-extensions).
std::optional<RtcpPacket> read_transport_feedback(std::uint32_t sender, std::uint32_t media,
                                                  std::span<const std::uint8_t> body) {
  const std::uint8_t* p = body.data();
  std::size_t n = body.size();
  if (n < 16) return std::nullopt;
  rtcp::TransportFeedback fb;
  fb.sender = sender;
  fb.media = media;
  fb.base_sequence = be16(p + 8);
  std::size_t count = be16(p + 10);
  std::uint32_t ref = (std::uint32_t{p[12]} << 16) | (std::uint32_t{p[13]} << 8) | p[14];
  fb.reference_time =
      (ref & 0x800000) ? static_cast<std::int32_t>(ref | 0xFF000000u) : static_cast<std::int32_t>(ref);
  fb.feedback_count = p[15];
  // Statuses are gathered first, because the deltas start after the last chunk and their sizes
  // depend on the symbols.
  std::vector<std::uint8_t> symbols;  // 0 not received, 1 small delta, 2 large delta
  symbols.reserve(count);
  std::size_t at = 16;
  while (symbols.size() < count) {
    if (n - at < 2) return std::nullopt;
    std::uint16_t chunk = be16(p + at);
    at += 2;
    // The final chunk may describe more packets than remain; surplus symbols are dropped in the
    // three forms below.
    std::size_t left = count - symbols.size();
    if ((chunk & 0x8000) == 0) {  // run length
      // 0x2003 means symbol 1, run 3: three small deltas. A zero run adds nothing, but the loop
      // still ends because two bytes were consumed.
      std::uint8_t symbol = (chunk >> 13) & 3;
      std::size_t run = chunk & 0x1FFF;
      for (std::size_t i = 0; i < run && i < left; ++i) symbols.push_back(symbol);
    } else if ((chunk & 0x4000) == 0) {  // fourteen 1-bit symbols
      for (int i = 13; i >= 0 && symbols.size() < count; --i) symbols.push_back((chunk >> i) & 1);
    } else {  // seven 2-bit symbols
      for (int i = 6; i >= 0 && symbols.size() < count; --i) symbols.push_back((chunk >> (2 * i)) & 3);
    }
  }
  for (auto symbol : symbols) {
    if (symbol == 0) {
      // The empty entry keeps positions aligned: deltas[i] belongs to base_sequence + i, modulo
      // 65536.
      fb.deltas.emplace_back();
    } else if (symbol == 1) {
      if (n - at < 1) return std::nullopt;
      fb.deltas.emplace_back(p[at]);
      at += 1;
    } else if (symbol == 2) {
      if (n - at < 2) return std::nullopt;
      fb.deltas.emplace_back(static_cast<std::int16_t>(be16(p + at)));
      at += 2;
    } else {
      return std::nullopt;  // reserved
    }
  }
  // Bytes after the last delta are ignored, which admits the zero fill that finish() adds.
  return fb;
}

// One packet's body (after the 4-byte header), or none when it is malformed.
std::optional<RtcpPacket> read_one(std::uint8_t count, std::uint8_t type,
                                   std::span<const std::uint8_t> body) {
  // `count` is the five-bit header field. For types 200 to 203 it is a number of entries, for 205
  // and 206 it selects the feedback format.
  const std::uint8_t* p = body.data();
  std::size_t n = body.size();
  switch (type) {
    case 200: {  // SR
      // The fixed part is tested first so that n - 24 cannot wrap. Count 2 needs 24 + 48 = 72
      // bytes; anything beyond the blocks is ignored.
      if (n < 24 || n - 24 < 24u * count) return std::nullopt;
      rtcp::SenderReport sr{be32(p),      (std::uint64_t{be32(p + 4)} << 32) | be32(p + 8),
                            be32(p + 12), be32(p + 16),
                            be32(p + 20), {}};
      for (std::size_t i = 0; i < count; ++i) sr.reports.push_back(read_block(p + 24 + 24 * i));
      return sr;
    }
    case 201: {  // RR
      if (n < 4 || n - 4 < 24u * count) return std::nullopt;
      rtcp::ReceiverReport rr{be32(p), {}};
      for (std::size_t i = 0; i < count; ++i) rr.reports.push_back(read_block(p + 4 + 24 * i));
      return rr;
    }
    case 202: {  // SDES
      rtcp::Sdes sdes;
      std::size_t at = 0;
      for (std::size_t chunk = 0; chunk < count; ++chunk) {
        if (n - at < 4) return std::nullopt;
        std::uint32_t ssrc = be32(p + at);
        at += 4;
        for (;;) {
          if (at >= n) return std::nullopt;
          std::uint8_t item = p[at];
          if (item == 0) {
            // A terminator at offset 9 leads to (9 + 4) & ~3 = 12. One at 8 also leads to 12,
            // since the zero and its fill then take a full word.
            at = (at + 4) & ~std::size_t{3};  // end of chunk: padded to a word
            break;
          }
          if (n - at < 2 || n - at - 2 < p[at + 1]) return std::nullopt;
          std::size_t length = p[at + 1];
          if (item == 1)
            sdes.cnames.emplace_back(ssrc, std::string(reinterpret_cast<const char*>(p + at + 2), length));
          at += 2 + length;
        }
        // Rounding up can step past the end; stopping here keeps n - at from wrapping for the next
        // chunk.
        if (at > n) return std::nullopt;
      }
      return sdes;
    }
    case 203: {  // BYE
      if (n < 4u * count) return std::nullopt;
      rtcp::Bye bye;
      for (std::size_t i = 0; i < count; ++i) bye.ssrcs.push_back(be32(p + 4 * i));
      return bye;
    }
    case 205: {  // transport feedback
      if (n < 8) return std::nullopt;
      std::uint32_t sender = be32(p), media = be32(p + 4);
      if (count == 1) {
        rtcp::Nack nack{sender, media, {}};
        // A pair names one lost packet and a bitmap of the sixteen after it: pid 100 with blp
        // 0x0005 yields 100, 101 and 103. Numbers wrap past 65535 to 0.
        for (std::size_t at = 8; at + 4 <= n; at += 4) {
          std::uint16_t pid = be16(p + at), blp = be16(p + at + 2);
          nack.lost.push_back(pid);
          for (int bit = 0; bit < 16; ++bit)
            if (blp & (1 << bit)) nack.lost.push_back(static_cast<std::uint16_t>(pid + bit + 1));
        }
        if ((n - 8) % 4 != 0) return std::nullopt;
        return nack;
      }
      if (count == 15) return read_transport_feedback(sender, media, body);
      // Returned as Other because none would make read_rtcp reject the whole datagram.
      return rtcp::Other{type};
    }
    case 206: {  // payload-specific feedback
      if (n < 8) return std::nullopt;
      std::uint32_t sender = be32(p), media = be32(p + 4);
      if (count == 1) return rtcp::Pli{sender, media};
      if (count == 4) {
        if ((n - 8) % 8 != 0) return std::nullopt;
        rtcp::Fir fir{sender, {}};
        for (std::size_t at = 8; at < n; at += 8) fir.entries.emplace_back(be32(p + at), p[at + 4]);
        return fir;
      }
      // Format 15 is shared by application-defined messages, so the tag decides; the rest become
      // Other.
      if (count == 15 && n >= 16 && be32(p + 8) == 0x52454D42) {  // "REMB"
        std::size_t ssrcs = p[12];
        if (n - 16 < 4 * ssrcs) return std::nullopt;
        // Six exponent bits share a byte with the top two mantissa bits. An 18-bit mantissa
        // shifted by 46 just fits 64 bits; beyond that the rate saturates.
        std::uint8_t exponent = p[13] >> 2;
        std::uint64_t mantissa = ((std::uint64_t{p[13]} & 3) << 16) | (std::uint64_t{p[14]} << 8) | p[15];
        rtcp::Remb remb{sender, exponent > 46 ? UINT64_MAX : mantissa << exponent, {}};
        for (std::size_t i = 0; i < ssrcs; ++i) remb.ssrcs.push_back(be32(p + 16 + 4 * i));
        return remb;
      }
      return rtcp::Other{type};
    }
    default:
      if (type < 192 || type > 223) return std::nullopt;
      return rtcp::Other{type};
  }
}

}  // namespace

std::optional<std::vector<RtcpPacket>> read_rtcp(std::span<const std::uint8_t> d) {
  std::vector<RtcpPacket> out;
  std::size_t at = 0;
  if (d.size() < 4) return std::nullopt;
  while (at < d.size()) {
    if (d.size() - at < 4 || (d[at] >> 6) != 2) return std::nullopt;
    bool padding = d[at] & 0x20;
    std::uint8_t count = d[at] & 0x1F;
    std::uint8_t type = d[at + 1];
    // The field counts words minus one, header included: 6 means 28 bytes. The result is at least
    // 4, so the loop always advances.
    std::size_t length = (std::size_t{be16(d.data() + at + 2)} + 1) * 4;
    if (d.size() - at < length) return std::nullopt;
    std::size_t body = length - 4;
    if (padding) {
      // The packet's last byte tells how many bytes to cut, itself included, so zero is malformed.
      // `at` still moves by the full length.
      std::size_t pad = d[at + length - 1];
      if (pad == 0 || pad > body) return std::nullopt;
      body -= pad;
    }
    auto packet = read_one(count, type, d.subspan(at + 4, body));
    if (!packet) return std::nullopt;
    out.push_back(std::move(*packet));
    at += length;
  }
  return out;
}

void write_rtcp(const RtcpPacket& packet, std::vector<std::uint8_t>& out) {
  Writer w{out};
  // The layout is chosen at compile time from the type held. rtcp::Other matches no branch, so
  // nothing is appended for it.
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, rtcp::SenderReport>) {
          auto at = w.header(static_cast<std::uint8_t>(p.reports.size()), 200);
          w.u32(p.ssrc);
          w.u32(static_cast<std::uint32_t>(p.ntp >> 32));
          w.u32(static_cast<std::uint32_t>(p.ntp));
          w.u32(p.rtp_time);
          w.u32(p.packets);
          w.u32(p.octets);
          for (const auto& b : p.reports) w.block(b);
          w.finish(at);
        } else if constexpr (std::is_same_v<T, rtcp::ReceiverReport>) {
          auto at = w.header(static_cast<std::uint8_t>(p.reports.size()), 201);
          w.u32(p.ssrc);
          for (const auto& b : p.reports) w.block(b);
          w.finish(at);
        } else if constexpr (std::is_same_v<T, rtcp::Sdes>) {
          auto at = w.header(static_cast<std::uint8_t>(p.cnames.size()), 202);
          for (const auto& [ssrc, cname] : p.cnames) {
            w.u32(ssrc);
            w.u8(1);
            // One byte can state at most 255, so longer names are cut. The copy below uses the
            // same limit; a mismatch would make readers lose their place.
            w.u8(static_cast<std::uint8_t>(std::min<std::size_t>(cname.size(), 255)));
            out.insert(out.end(), cname.begin(),
                       cname.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(cname.size(), 255)));
            // The zero ends this chunk's items, and the fill puts the next SSRC on a word
            // boundary, where read_one looks for it.
            w.u8(0);
            while ((out.size() - at) % 4 != 0) w.u8(0);
          }
          w.finish(at);
        } else if constexpr (std::is_same_v<T, rtcp::Bye>) {
          auto at = w.header(static_cast<std::uint8_t>(p.ssrcs.size()), 203);
          for (auto s : p.ssrcs) w.u32(s);
          w.finish(at);
        } else if constexpr (std::is_same_v<T, rtcp::Nack>) {
          auto at = w.header(1, 205);
          w.u32(p.sender);
          w.u32(p.media);
          // Packs numbers greedily by distance modulo 65536: 100, 102 and 116 share one pair with
          // blp 0x8002 (bits 1 and 15), while 117 starts another. A duplicate or earlier number
          // usually wraps to a large distance and opens a new pair, so ascending input packs best.
          for (std::size_t i = 0; i < p.lost.size();) {
            std::uint16_t pid = p.lost[i++];
            std::uint16_t blp = 0;
            while (i < p.lost.size() && static_cast<std::uint16_t>(p.lost[i] - pid - 1) < 16) {
              blp = static_cast<std::uint16_t>(blp | (1 << static_cast<std::uint16_t>(p.lost[i] - pid - 1)));
              ++i;
            }
            w.u16(pid);
            w.u16(blp);
          }
          w.finish(at);
        } else if constexpr (std::is_same_v<T, rtcp::Pli>) {
          auto at = w.header(1, 206);
          w.u32(p.sender);
          w.u32(p.media);
          w.finish(at);
        } else if constexpr (std::is_same_v<T, rtcp::Fir>) {
          auto at = w.header(4, 206);
          w.u32(p.sender);
          w.u32(0);
          for (const auto& [ssrc, seq] : p.entries) {
            w.u32(ssrc);
            w.u32(std::uint32_t{seq} << 24);
          }
          w.finish(at);
        } else if constexpr (std::is_same_v<T, rtcp::Remb>) {
          auto at = w.header(15, 206);
          w.u32(p.sender);
          w.u32(0);
          w.u32(0x52454D42);
          std::uint8_t exponent = 0;
          std::uint64_t mantissa = p.bitrate;
          // Halves the rate until it fits 18 bits: 1000000 becomes 250000 with exponent 2. Bits
          // shifted out are lost, so the sent rate is never above the given one.
          while (mantissa > 0x3FFFF) {
            mantissa >>= 1;
            ++exponent;
          }
          w.u8(static_cast<std::uint8_t>(p.ssrcs.size()));
          w.u8(static_cast<std::uint8_t>((exponent << 2) | (mantissa >> 16)));
          w.u16(static_cast<std::uint16_t>(mantissa));
          for (auto s : p.ssrcs) w.u32(s);
          w.finish(at);
        } else if constexpr (std::is_same_v<T, rtcp::TransportFeedback>) {
          auto at = w.header(15, 205);
          w.u32(p.sender);
          w.u32(p.media);
          w.u16(p.base_sequence);
          w.u16(static_cast<std::uint16_t>(p.deltas.size()));
          auto ref = static_cast<std::uint32_t>(p.reference_time) & 0xFFFFFF;
          w.u8(static_cast<std::uint8_t>(ref >> 16));
          w.u16(static_cast<std::uint16_t>(ref));
          w.u8(p.feedback_count);
          // Has to agree with the delta loop below: 1 announces one byte, 2 announces two. Both -1
          // and 256 need the large form.
          auto symbol = [](const std::optional<std::int32_t>& d) -> std::uint16_t {
            return !d ? 0 : (*d >= 0 && *d <= 255) ? 1 : 2;
          };
          // Run-length chunks: one per run of equal symbols.
          for (std::size_t i = 0; i < p.deltas.size();) {
            // A run is limited to 13 bits. Symbols up to 2 leave the top bit clear, which marks a
            // run-length chunk: five small deltas give (1 << 13) | 5 = 0x2005.
            std::size_t run = 1;
            while (i + run < p.deltas.size() && run < 0x1FFF &&
                   symbol(p.deltas[i + run]) == symbol(p.deltas[i]))
              ++run;
            w.u16(static_cast<std::uint16_t>((symbol(p.deltas[i]) << 13) | run));
            i += run;
          }
          for (const auto& d : p.deltas) {
            if (!d) continue;
            if (symbol(d) == 1)
              w.u8(static_cast<std::uint8_t>(*d));
            else
              w.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(*d, -32768, 32767))));
          }
          w.finish(at);
        }
      },
      packet);
}

std::uint64_t ntp_time(std::chrono::system_clock::time_point wall) {
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(wall.time_since_epoch()).count();
  // 2208988800 is the number of seconds from 1900 to the 1970 epoch of system_clock.
  std::uint64_t seconds = static_cast<std::uint64_t>(since / 1000000000) + 2208988800ull;
  // Scales nanoseconds to 1/2^32 s: 500000000 gives 0x80000000. The remainder is below 2^30, so
  // the shift stays within 64 bits.
  std::uint64_t fraction = (static_cast<std::uint64_t>(since % 1000000000) << 32) / 1000000000;
  return (seconds << 32) | fraction;
}

std::optional<std::chrono::microseconds> round_trip(const ReportBlock& block, std::uint64_t now_ntp) {
  if (block.last_sr == 0) return std::nullopt;
  std::uint32_t a = ntp_middle(now_ntp);
  // Time since the echoed report minus the peer's holding time, in 1/65536 s. Unsigned subtraction
  // cancels a wrap of the 32-bit clock. 32768 units become 500000 us; a negative result counts as
  // zero.
  std::int64_t rtt = static_cast<std::int32_t>(a - block.last_sr - block.delay_since_last_sr);
  if (rtt < 0) rtt = 0;
  return std::chrono::microseconds(rtt * 1000000 / 65536);
}

void ReceiveStats::on_packet(std::uint16_t seq, std::uint32_t rtp_time,
                             std::chrono::steady_clock::time_point arrival, std::size_t bytes) {
  ++received_;
  bytes_ += bytes;
  if (!started_) {
    started_ = true;
    max_seq_ = seq;
    base_seq_ = seq;
    origin_ = arrival;
  } else {
    // Distance modulo 65536: from 65534 to 2 it is 4, so forward, and as 2 < 65534 a new cycle
    // begins. A duplicate has distance 0 and changes neither value.
    auto delta = static_cast<std::uint16_t>(seq - max_seq_);
    if (delta < 0x8000) {  // in order, maybe with a gap
      if (seq < max_seq_) cycles_ += 0x10000;
      max_seq_ = seq;
    }
    // older (reordered or duplicate) packets count as received but move nothing
  }
  // Interarrival jitter in clock units.
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(arrival - *origin_).count();
  // Puts arrival on the RTP clock: 20000 us at 48000 Hz is 960 units. The choice of origin cancels
  // out when two transits are subtracted.
  std::int64_t arrival_units = elapsed * clock_rate_ / 1000000;
  std::int64_t transit = arrival_units - static_cast<std::int64_t>(rtp_time);
  if (last_transit_) {
    // RTP times wrap; the difference of two transits stays small.
    auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(transit - *last_transit_));
    // Moves a sixteenth of the way to the new deviation: from 0, a deviation of 160 gives 10.
    jitter_ += (std::abs(static_cast<double>(d)) - jitter_) / 16.0;
  }
  last_transit_ = transit;
}

void ReceiveStats::on_sender_report(std::uint64_t ntp, std::chrono::steady_clock::time_point now) {
  // The middle 32 bits are what report() echoes, and what round_trip subtracts from the same cut
  // of the current time.
  last_sr_ = ntp_middle(ntp);
  last_sr_at_ = now;
}

std::int64_t ReceiveStats::cumulative_lost() const {
  if (!started_) return 0;
  // Both ends count: base 10 and highest 14 make 5 expected. Duplicates raise received_, so the
  // result can be negative.
  std::int64_t expected = static_cast<std::int64_t>(extended_highest()) - base_seq_ + 1;
  return expected - static_cast<std::int64_t>(received_);
}

ReportBlock ReceiveStats::report(std::uint32_t ssrc, std::chrono::steady_clock::time_point now) {
  ReportBlock b;
  b.ssrc = ssrc;
  std::uint64_t expected = started_ ? extended_highest() - base_seq_ + 1 : 0;
  std::uint64_t expected_interval = expected - expected_prior_;
  std::uint64_t received_interval = received_ - received_prior_;
  // Overwriting the prior totals starts a new interval, so a second call covers just what came
  // after this one.
  expected_prior_ = expected;
  received_prior_ = received_;
  std::int64_t lost_interval =
      static_cast<std::int64_t>(expected_interval) - static_cast<std::int64_t>(received_interval);
  // No new sequence numbers would divide by zero, and duplicates can outnumber losses; both give
  // 0. With 100 expected and 75 received, 25 * 256 / 100 = 64. Total loss gives 256, capped to fit
  // the byte.
  b.fraction_lost = expected_interval == 0 || lost_interval <= 0
                        ? 0
                        : static_cast<std::uint8_t>(std::min<std::int64_t>(
                              255, (lost_interval << 8) / static_cast<std::int64_t>(expected_interval)));
  last_fraction_ = b.fraction_lost / 256.0f;
  b.cumulative_lost =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(cumulative_lost(), -0x800000, 0x7FFFFF));
  b.highest_sequence = extended_highest();
  b.jitter = jitter();
  // Until a sender report arrives both fields stay 0, which round_trip answers with none. A delay
  // of 500000 us becomes 32768.
  if (last_sr_at_) {
    b.last_sr = last_sr_;
    auto delay = std::chrono::duration_cast<std::chrono::microseconds>(now - *last_sr_at_).count();
    b.delay_since_last_sr = static_cast<std::uint32_t>(delay * 65536 / 1000000);
  }
  return b;
}

}  // namespace kestrune::rtc
