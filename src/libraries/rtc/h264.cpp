/*
 * Turns Annex B H.264 into RTP payloads and rebuilds access units from received ones. For sending,
 * packetize_h264() takes the units found by split_annex_b() and sends them singly, aggregated into
 * STAP-A or cut into FU-A fragments. For receiving, push() widens sequence numbers, holds early
 * packets in pending_ and passes them in order to process(), which fills or closes unit_. A loss
 * or a malformed payload empties the unit but leaves it open as broken, so its remaining packets
 * are swallowed until it ends. clean_ then carries the damage into the contiguous flag of the next
 * delivered unit.
 */
#include "rtc/h264.hpp"

#include <algorithm>
#include <array>

#include "rtc/bytes.hpp"

namespace kestrune::rtc {
namespace {

constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr std::uint8_t kForbiddenAndNri = 0xE0;
constexpr std::uint8_t kNriMask = 0x60;
constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;
constexpr std::uint8_t kFuStart = 0x80;
constexpr std::uint8_t kFuEnd = 0x40;
constexpr std::uint8_t kIdrSlice = 5;
constexpr std::array<std::uint8_t, 4> kStartCode{0, 0, 0, 1};

constexpr std::size_t kNoStart = static_cast<std::size_t>(-1);

// Index of the first byte of the next "00 00 01" at or after `from`.
std::size_t find_start_code(std::span<const std::uint8_t> s, std::size_t from) {
  for (std::size_t i = from; i + 2 < s.size(); ++i) {
    if (s[i + 2] > 1) {
      i += 2;  // none of the three bytes ending here can start a code
      continue;
    }
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i;
  }
  return kNoStart;
}

// Expects a unit larger than max_payload, and max_payload of at least 3. The unit's own header
// byte is not sent: its upper bits go into the indicator and its type into the FU header. For 0x65
// the indicator is 0x7C, the first header 0x85 and the last 0x45.
void append_fragments(std::span<const std::uint8_t> nal, std::size_t max_payload,
                      std::vector<std::vector<std::uint8_t>>& out) {
  const std::uint8_t indicator = static_cast<std::uint8_t>((nal[0] & kForbiddenAndNri) | kFuA);
  const std::uint8_t type = nal[0] & kNalTypeMask;
  const auto body = nal.subspan(1);
  const std::size_t chunk = max_payload - 2;
  for (std::size_t offset = 0; offset < body.size(); offset += chunk) {
    const std::size_t n = std::min(chunk, body.size() - offset);
    std::uint8_t header = type;
    // Start and end never meet in one fragment: the body holds at least max_payload bytes, a chunk
    // two fewer.
    if (offset == 0) header |= kFuStart;
    if (offset + n == body.size()) header |= kFuEnd;
    std::vector<std::uint8_t> payload;
    payload.reserve(n + 2);
    payload.push_back(indicator);
    payload.push_back(header);
    payload.insert(payload.end(), body.begin() + static_cast<std::ptrdiff_t>(offset),
                   body.begin() + static_cast<std::ptrdiff_t>(offset + n));
    out.push_back(std::move(payload));
  }
}

// The header carries the highest NRI among the units and the forbidden bit if one of them has it:
// 0x06 with 0x65 gives 0x78. The size argument only reserves memory.
std::vector<std::uint8_t> aggregate(std::span<const std::span<const std::uint8_t>> nals, std::size_t size) {
  std::uint8_t forbidden = 0;
  std::uint8_t nri = 0;
  for (const auto& nal : nals) {
    forbidden |= nal[0] & 0x80;
    nri = std::max<std::uint8_t>(nri, nal[0] & kNriMask);
  }
  std::vector<std::uint8_t> payload;
  payload.reserve(size);
  payload.push_back(static_cast<std::uint8_t>(forbidden | nri | kStapA));
  for (const auto& nal : nals) {
    // Big-endian length: 300 becomes 01 2C.
    payload.push_back(static_cast<std::uint8_t>(nal.size() >> 8));
    payload.push_back(static_cast<std::uint8_t>(nal.size()));
    payload.insert(payload.end(), nal.begin(), nal.end());
  }
  return payload;
}

// Whether a payload can open an access unit: anything but an FU-A continuation.
bool can_start_unit(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return false;
  if ((payload[0] & kNalTypeMask) != kFuA) return true;
  return payload.size() >= 2 && (payload[1] & kFuStart) != 0;
}

}  // namespace

// The spans point into the caller's buffer and are valid only as long as it is. Bytes before the
// first start code are ignored.
std::vector<std::span<const std::uint8_t>> split_annex_b(std::span<const std::uint8_t> stream) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t code = find_start_code(stream, 0);
  while (code != kNoStart) {
    const std::size_t begin = code + 3;
    const std::size_t next = find_start_code(stream, begin);
    // A four-byte start code is matched at its last three bytes, so its first zero seems to belong
    // to the unit before. Trimming removes it along with zero padding; a NAL unit itself never
    // ends in a zero byte. In 00 00 00 01 67 42 00 00 00 01 the unit is 67 42.
    std::size_t end = next == kNoStart ? stream.size() : next;
    while (end > begin && stream[end - 1] == 0) --end;
    if (end > begin) units.push_back(stream.subspan(begin, end - begin));
    code = next;
  }
  return units;
}

std::vector<std::vector<std::uint8_t>> packetize_h264(std::span<const std::uint8_t> annex_b,
                                                      std::size_t max_payload) {
  std::vector<std::vector<std::uint8_t>> out;
  // A fragment needs two header bytes and at least one of data; with less, the chunk size would be
  // zero or wrap around.
  if (max_payload < 3) return out;
  auto nals = split_annex_b(annex_b);
  // Types 0 and 24 to 31 mean aggregates and fragments on the wire: a unit
  // of such a type, which no encoder writes, would be misread by the receiver.
  std::erase_if(nals, [](std::span<const std::uint8_t> nal) {
    const std::uint8_t type = nal[0] & kNalTypeMask;
    return type == 0 || type >= kStapA;
  });
  constexpr std::size_t kMaxAggregated = 0xFFFF;  // the 16-bit size field of STAP-A
  std::size_t i = 0;
  while (i < nals.size()) {
    const auto nal = nals[i];
    if (nal.size() > max_payload) {
      append_fragments(nal, max_payload, out);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // One STAP-A header byte, then a two-byte length before each unit. With max_payload 1200,
    // units of 20, 10 and 1180 bytes count 23, then 35, then 1217, so the first two are aggregated
    // and the third goes alone.
    std::size_t size = 1 + 2 + nal.size();
    if (nal.size() <= kMaxAggregated) {
      while (j < nals.size() && nals[j].size() <= kMaxAggregated &&
             size + 2 + nals[j].size() <= max_payload) {
        size += 2 + nals[j].size();
        ++j;
      }
    }
    // A lone unit is sent as it is, so one of exactly max_payload bytes still fits.
    if (j == i + 1) {
      out.emplace_back(nal.begin(), nal.end());
    } else {
      out.push_back(aggregate(std::span(nals).subspan(i, j - i), size));
    }
    i = j;
  }
  return out;
}

H264Depacketizer::H264Depacketizer() : H264Depacketizer(Limits{}) {}

H264Depacketizer::H264Depacketizer(Limits limits) : limits_(limits) {
  // With a window of 0 the loop condition in push() would hold forever.
  limits_.reorder_window = std::max<std::size_t>(limits_.reorder_window, 1);
}

// Widens a 16-bit number to the nearest 64-bit one by its signed distance from the highest seen.
// After a first packet 0xFFFF, stored as 0x1FFFF, number 2 lies 3 ahead and becomes 0x20002, while
// 0xFFFE becomes 0x1FFFE and leaves the highest alone.
std::uint64_t H264Depacketizer::extend(std::uint16_t sequence) {
  if (!highest_) {
    // Numbers start one cycle up, so a packet from just before the first is
    // still representable (and then ignored as late).
    highest_ = 0x10000u + sequence;
    next_ = *highest_;
    return *highest_;
  }
  const auto delta =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(*highest_)));
  const std::uint64_t extended = *highest_ + static_cast<std::uint64_t>(static_cast<std::int64_t>(delta));
  highest_ = std::max(*highest_, extended);
  return extended;
}

std::vector<H264AccessUnit> H264Depacketizer::push(std::uint16_t sequence, std::uint32_t rtp_time,
                                                   bool marker, std::span<const std::uint8_t> payload) {
  std::vector<H264AccessUnit> out;
  ++counters_.received;
  const std::uint64_t extended = extend(sequence);
  // Below next_ a packet was already processed or given up as lost; one found in pending_ is a
  // duplicate. Both count as late.
  if (extended < next_ || pending_.contains(extended)) {
    ++counters_.late;
    return out;
  }
  const auto drain = [&] {
    for (auto it = pending_.find(next_); it != pending_.end(); it = pending_.find(next_)) {
      process(next_, it->second.rtp_time, it->second.marker, it->second.payload, out);
      pending_.erase(it);
      ++next_;
    }
  };
  // The window moves with the newest packet: what it leaves behind is lost.
  const std::uint64_t window = limits_.reorder_window;
  // With a window of 4, next_ at 100 and 101 held, packet 105 declares only 100 lost; the drain
  // takes 101 and next_ stops at 102. Held packets lie less than a window ahead of next_, so the
  // drain cannot pass the new packet and the subtraction cannot wrap.
  while (extended - next_ >= window) {
    std::uint64_t up_to = extended - window + 1;
    if (!pending_.empty()) up_to = std::min(up_to, pending_.begin()->first);
    declare_lost(up_to);
    drain();
  }
  if (extended == next_) {
    // In order, the usual case: taken without being held.
    process(next_, rtp_time, marker, payload, out);
    ++next_;
  } else {
    pending_.emplace(extended,
                     Packet{rtp_time, marker, std::vector<std::uint8_t>(payload.begin(), payload.end())});
  }
  // The new packet may have filled the gap in front of held ones.
  drain();
  return out;
}

void H264Depacketizer::declare_lost(std::uint64_t up_to) {
  const std::uint64_t count = up_to - next_;
  counters_.lost += count;
  // Gaps add up until a packet is processed in between; previous_ being set means this one is new.
  gap_length_ = previous_ ? count : gap_length_ + count;
  // Tells process() that the next packet does not directly follow the last one.
  previous_.reset();
  clean_ = false;
  // The unit stays open so that process() can still close it and count it as dropped.
  if (unit_ && !unit_->broken) break_unit();
  next_ = up_to;
}

// Must be called in increasing sequence order. After the branches unit_ is set, which the append
// below relies on.
void H264Depacketizer::process(std::uint64_t sequence, std::uint32_t rtp_time, bool marker,
                               std::span<const std::uint8_t> payload, std::vector<H264AccessUnit>& out) {
  if (previous_) {
    // A marker, or a new timestamp, closes the unit before.
    if (previous_->marker || previous_->rtp_time != rtp_time || !unit_) {
      if (unit_) finish_unit(sequence - 1, out);
      start_unit(sequence, rtp_time, false);
    }
  } else if (!started_) {
    // The stream's first packet: only a whole beginning opens a unit.
    start_unit(sequence, rtp_time, !can_start_unit(payload));
  } else if (!unit_ || unit_->rtp_time != rtp_time) {
    // Right after a loss, a new unit is known to be whole only when the one
    // lost packet must have been the marker of the unit before.
    const bool known_start = unit_.has_value() && gap_length_ == 1;
    // declare_lost() has already broken this unit, so finishing it only counts the drop.
    if (unit_) finish_unit(sequence - 1, out);
    start_unit(sequence, rtp_time, !known_start);
  }
  started_ = true;
  previous_ = Previous{rtp_time, marker};
  gap_length_ = 0;
  if (!unit_->broken) append_payload(payload);
  // A marker delivers the unit at once, without waiting for a packet with a new timestamp.
  if (marker) finish_unit(sequence, out);
}

void H264Depacketizer::start_unit(std::uint64_t sequence, std::uint32_t rtp_time, bool broken) {
  unit_ = Unit{.rtp_time = rtp_time, .first_sequence = sequence, .data = {}, .broken = broken};
}

// Needs an open, unbroken unit_. A refusal costs the whole unit, not just this payload.
void H264Depacketizer::append_payload(std::span<const std::uint8_t> payload) {
  const auto refuse = [this] {
    ++counters_.malformed;
    break_unit();
  };
  if (payload.empty()) return refuse();
  const std::uint8_t type = payload[0] & kNalTypeMask;
  Unit& unit = *unit_;
  if (type >= 1 && type <= 23) {
    // A fragment still open here never received its end.
    if (unit.open_fragment) return refuse();
    (void)append_nal(payload.first(1), payload.subspan(1));
    return;
  }
  if (type == kStapA) {
    if (unit.open_fragment || payload.size() == 1) return refuse();
    // Checked whole before any of it is taken.
    for (std::size_t offset = 1; offset < payload.size();) {
      if (payload.size() - offset < 2) return refuse();
      const std::size_t n = bytes::be16(payload.data() + offset);
      offset += 2;
      if (n == 0 || n > payload.size() - offset) return refuse();
      offset += n;
    }
    for (std::size_t offset = 1; offset < payload.size();) {
      const std::size_t n = bytes::be16(payload.data() + offset);
      offset += 2;
      // n is at least 1 after the first pass, so n - 1 cannot wrap. On false the unit is already
      // broken and the rest is pointless.
      if (!append_nal(payload.subspan(offset, 1), payload.subspan(offset + 1, n - 1))) return;
      offset += n;
    }
    return;
  }
  if (type == kFuA) {
    if (payload.size() < 2) return refuse();
    const std::uint8_t header = payload[1];
    const std::uint8_t inner = header & kNalTypeMask;
    const bool start = (header & kFuStart) != 0;
    const bool end = (header & kFuEnd) != 0;
    if (inner == 0 || inner > 23 || (start && end)) return refuse();
    if (start) {
      if (unit.open_fragment) return refuse();
      // Rebuilds the header byte that fragmentation split: 0x7C and 0x85 give 0x65 again.
      const std::array<std::uint8_t, 1> nal_header{
          static_cast<std::uint8_t>((payload[0] & kForbiddenAndNri) | inner)};
      if (!append_nal(nal_header, payload.subspan(2))) return;
      unit_->open_fragment = inner;
      return;
    }
    // An empty open_fragment equals no type, so a continuation without its start is refused as
    // well.
    if (unit.open_fragment != inner) return refuse();
    const auto body = payload.subspan(2);
    // Continuations extend the NAL unit without a start code. Exceeding the limit breaks the unit
    // but does not count as malformed.
    if (unit.data.size() + body.size() > limits_.max_unit_bytes) return break_unit();
    unit.data.insert(unit.data.end(), body.begin(), body.end());
    if (end) unit.open_fragment.reset();
    return;
  }
  if (type == 0 || type >= 30) return;  // undefined types: ignored, as receivers must
  refuse();  // STAP-B, MTAP and FU-B belong to the interleaved mode, which is not negotiated
}

// Header and body come separately because an FU-A header is rebuilt and not contiguous with its
// data. The limit includes the start code; when it would be exceeded, the unit is broken and false
// returned.
bool H264Depacketizer::append_nal(std::span<const std::uint8_t> header, std::span<const std::uint8_t> body) {
  Unit& unit = *unit_;
  if (unit.data.size() + kStartCode.size() + header.size() + body.size() > limits_.max_unit_bytes) {
    break_unit();
    return false;
  }
  unit.data.insert(unit.data.end(), kStartCode.begin(), kStartCode.end());
  unit.data.insert(unit.data.end(), header.begin(), header.end());
  unit.data.insert(unit.data.end(), body.begin(), body.end());
  if ((header[0] & kNalTypeMask) == kIdrSlice) unit.idr = true;
  return true;
}

void H264Depacketizer::break_unit() {
  unit_->broken = true;
  unit_->open_fragment.reset();
  // Swapping with an empty vector releases the memory, which clear() would keep.
  std::vector<std::uint8_t>().swap(unit_->data);
}

void H264Depacketizer::finish_unit(std::uint64_t last_sequence, std::vector<H264AccessUnit>& out) {
  // Moved out first, so unit_ is empty on every return path.
  Unit unit = std::move(*unit_);
  unit_.reset();
  if (!unit.broken && unit.open_fragment) {
    ++counters_.malformed;  // the marker came before the fragment's end
    unit.broken = true;
  }
  if (unit.broken) {
    ++counters_.dropped_units;
    clean_ = false;
    return;
  }
  if (unit.data.empty()) return;  // only ignored payloads
  // clean_ is read before it is set again: after a dropped unit, the first one delivered reports
  // contiguous as false and the one after it as true, unless more is lost.
  out.push_back(H264AccessUnit{.data = std::move(unit.data),
                               .rtp_time = unit.rtp_time,
                               .first_sequence = unit.first_sequence,
                               .last_sequence = last_sequence,
                               .idr = unit.idr,
                               .contiguous = clean_});
  clean_ = true;
}

}  // namespace kestrune::rtc
