/*
 * Parses an RTP packet into header fields plus the payload's position, and builds such packets.
 * read_rtp walks the fixed header, CSRC list, extension block and trailing padding in that order,
 * checking the remaining size before moving on, and gives extension elements to apply_extension.
 * write_rtp emits the one-byte extension form, with neither CSRCs nor padding. Both take the
 * negotiated ids from the caller.
 */
#include "rtc/rtp.hpp"

#include "rtc/bytes.hpp"

namespace kestrune::rtc {
namespace {

using bytes::be16;
using bytes::be32;

void apply_extension(RtpHeader& h, const RtpExtensionIds& ids, std::uint8_t id,
                     std::span<const std::uint8_t> value) {
  // Values of an unexpected size are ignored rather than failing the packet. The 16-byte limit
  // matches what a one-byte element can carry.
  if (ids.mid && id == *ids.mid && !value.empty() && value.size() <= 16)
    h.mid = std::string(reinterpret_cast<const char*>(value.data()), value.size());
  else if (ids.transport_cc && id == *ids.transport_cc && value.size() == 2)
    h.transport_sequence = be16(value.data());
}

}  // namespace

std::optional<RtpPacketView> read_rtp(std::span<const std::uint8_t> p, const RtpExtensionIds& ids) {
  if (p.size() < 12 || (p[0] >> 6) != 2) return std::nullopt;
  RtpPacketView v;
  bool padding = p[0] & 0x20;
  bool extension = p[0] & 0x10;
  std::size_t csrcs = p[0] & 0x0F;
  v.header.marker = p[1] & 0x80;
  v.header.payload_type = p[1] & 0x7F;
  v.header.sequence = be16(p.data() + 2);
  v.header.timestamp = be32(p.data() + 4);
  v.header.ssrc = be32(p.data() + 8);
  std::size_t at = 12 + 4 * csrcs;
  if (at > p.size()) return std::nullopt;
  if (extension) {
    if (p.size() - at < 4) return std::nullopt;
    std::uint16_t profile = be16(p.data() + at);
    std::size_t words = be16(p.data() + at + 2);
    std::size_t start = at + 4;
    // Dividing the remaining bytes compares words with words; `end` then lies within the packet.
    if ((p.size() - start) / 4 < words) return std::nullopt;
    std::size_t end = start + 4 * words;
    if (profile == 0xBEDE) {
      for (std::size_t i = start; i < end;) {
        std::uint8_t id = p[i] >> 4;
        // The low four bits hold the length minus one, so 0 means one byte and 15 means sixteen.
        std::size_t length = (p[i] & 0x0F) + 1u;
        if (id == 0) {  // padding
          ++i;
          continue;
        }
        // Id 15 ends parsing of the elements, but the payload still starts at `end`.
        if (id == 15) break;
        if (end - i - 1 < length) return std::nullopt;
        apply_extension(v.header, ids, id, p.subspan(i + 1, length));
        i += 1 + length;
      }
    } else if ((profile & 0xFFF0) == 0x1000) {
      for (std::size_t i = start; i < end;) {
        std::uint8_t id = p[i];
        if (id == 0) {
          ++i;
          continue;
        }
        if (end - i < 2) return std::nullopt;
        // Here the length is a full byte and taken as is, so an empty element is possible.
        std::size_t length = p[i + 1];
        if (end - i - 2 < length) return std::nullopt;
        apply_extension(v.header, ids, id, p.subspan(i + 2, length));
        i += 2 + length;
      }
    }
    // Reached for other profiles too, whose contents are skipped unread.
    at = end;
  }
  std::size_t tail = p.size();
  if (padding) {
    std::size_t pad = p.back();
    // The padding count includes its own byte, so zero is malformed, and it must not reach back
    // into the headers.
    if (pad == 0 || pad > tail - at) return std::nullopt;
    tail -= pad;
  }
  v.payload_offset = at;
  v.payload_size = tail - at;
  return v;
}

std::vector<std::uint8_t> write_rtp(const RtpHeader& h, const RtpExtensionIds& ids,
                                    std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> ext;
  if (ids.mid && h.mid && !h.mid->empty() && h.mid->size() <= 16) {
    // The id gets four bits, and read_rtp takes 0 as padding and 15 as a stop, so usable ids are 1
    // to 14.
    ext.push_back(static_cast<std::uint8_t>((*ids.mid << 4) | (h.mid->size() - 1)));
    ext.insert(ext.end(), h.mid->begin(), h.mid->end());
  }
  if (ids.transport_cc && h.transport_sequence) {
    // The low 1 announces two bytes. With a one-character mid the block is 2 + 3 = 5 bytes,
    // zero-filled to 8, or two words.
    ext.push_back(static_cast<std::uint8_t>((*ids.transport_cc << 4) | 1));
    ext.push_back(static_cast<std::uint8_t>(*h.transport_sequence >> 8));
    ext.push_back(static_cast<std::uint8_t>(*h.transport_sequence));
  }
  while (ext.size() % 4 != 0) ext.push_back(0);
  std::vector<std::uint8_t> out;
  out.reserve(12 + (ext.empty() ? 0 : 4 + ext.size()) + payload.size());
  // Version 2, with the extension bit set only if a block follows; a reader would otherwise take
  // payload for extension data.
  out.push_back(static_cast<std::uint8_t>(0x80 | (ext.empty() ? 0 : 0x10)));
  out.push_back(static_cast<std::uint8_t>((h.marker ? 0x80 : 0) | (h.payload_type & 0x7F)));
  auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v >> 16));
    put16(static_cast<std::uint16_t>(v));
  };
  put16(h.sequence);
  put32(h.timestamp);
  put32(h.ssrc);
  if (!ext.empty()) {
    put16(0xBEDE);
    put16(static_cast<std::uint16_t>(ext.size() / 4));
    out.insert(out.end(), ext.begin(), ext.end());
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace kestrune::rtc
