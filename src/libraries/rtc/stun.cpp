/*
 * Converts between STUN datagrams and typed values. Parsing validates the attribute list once and
 * records offsets, which the accessors then use to look into the message's own copy of the bytes.
 * Writing goes the other way: a Builder starts with a header, takes attributes in call order and
 * is closed by finish, which adds the two check attributes and the final length. Both directions
 * share the same byte order helpers, HMAC and CRC, so what one side computes the other can verify.
 */
#include "rtc/stun.hpp"

#include "rtc/bytes.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace kestrune::rtc::stun {
namespace {

using bytes::be16;
using bytes::be32;
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}
// Overwrites two bytes in place, big-endian; used to patch the length field of a header already
// written.
void set16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Applied on writing and on checking alike, so the stored value differs from a plain CRC-32 of the
// same bytes.
constexpr std::uint32_t kFingerprintXor = 0x5354554e;
constexpr std::size_t kIntegritySize = 20;

// XOR-MAPPED-ADDRESS: family 1 with 8 bytes or family 2 with 20.
std::optional<Address> decode_xor_address(std::span<const std::uint8_t> v, const TransactionId& transaction) {
  if (v.size() < 4) return std::nullopt;
  Address out;
  // The port is masked with the top half of the cookie: 5000 (0x1388) travels as 0x329A, and the
  // same XOR brings it back.
  out.port = static_cast<std::uint16_t>(be16(v.data() + 2) ^ (kMagicCookie >> 16));
  // The mask is the cookie in network order followed by the transaction ID. IPv4 uses just the
  // first 4 bytes, IPv6 all 16, so an IPv6 address decodes correctly only with the right
  // transaction.
  std::uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42};
  std::memcpy(mask + 4, transaction.data(), 12);
  if (v[1] == 1 && v.size() == 8) {
    for (int i = 0; i < 4; ++i) out.ip[i] = v[4 + i] ^ mask[i];
    return out;
  }
  if (v[1] == 2 && v.size() == 20) {
    out.family = Address::Family::v6;
    for (int i = 0; i < 16; ++i) out.ip[i] = v[4 + i] ^ mask[i];
    return out;
  }
  return std::nullopt;
}

std::array<std::uint8_t, kIntegritySize> hmac_sha1(std::string_view key, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, kIntegritySize> out{};
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  return out;
}

}  // namespace

// The size test comes first because the others read up to byte 7. A first byte of 0 to 3 means the
// top two bits of the type are zero, which tells STUN from DTLS and RTP on the same socket.
bool looks_like_stun(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kHeaderSize && bytes[0] <= 3 && be32(bytes.data() + 4) == kMagicCookie;
}

// The usual reflected CRC-32, with the table built on the first call; the ASCII digits 1 to 9 give
// 0xCBF43926.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (auto b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

TransactionId random_transaction_id() {
  TransactionId id{};
  RAND_bytes(id.data(), static_cast<int>(id.size()));
  return id;
}

std::optional<Message> Message::parse(std::span<const std::uint8_t> bytes) {
  if (!looks_like_stun(bytes) || bytes.size() > 65535 + kHeaderSize) return std::nullopt;
  std::size_t length = be16(bytes.data() + 2);
  // The length field leaves out the 20-byte header and must account for the whole datagram, so
  // trailing bytes are refused here.
  if (length % 4 != 0 || length + kHeaderSize != bytes.size()) return std::nullopt;
  Message m;
  m.raw_.assign(bytes.begin(), bytes.end());
  m.type_ = be16(bytes.data());
  std::memcpy(m.transaction_.data(), bytes.data() + 8, 12);
  std::size_t at = kHeaderSize;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return std::nullopt;
    std::uint16_t type = be16(bytes.data() + at);
    std::size_t value_length = be16(bytes.data() + at + 2);
    // Values are padded to a multiple of 4 while the length field holds the unpadded size: 5 bytes
    // occupy 8. The check below uses the padded size, so the step to the next attribute cannot
    // pass the end.
    std::size_t padded = (value_length + 3) & ~std::size_t{3};
    if (bytes.size() - at - 4 < padded) return std::nullopt;
    // Tested when a further attribute turns up, so FINGERPRINT passes only if nothing follows it.
    if (m.fingerprint_at_ != 0) return std::nullopt;  // FINGERPRINT must be the last attribute
    if (type == attr::message_integrity) {
      if (value_length != kIntegritySize) return std::nullopt;
      // The first MESSAGE-INTEGRITY is the one that counts. Offset 0 can mean none because the
      // header occupies the first 20 bytes.
      if (m.integrity_at_ == 0) m.integrity_at_ = at;
    } else if (type == attr::fingerprint) {
      if (value_length != 4) return std::nullopt;
      m.fingerprint_at_ = at;
    }
    m.attributes_.push_back(
        {type, static_cast<std::uint16_t>(at + 4), static_cast<std::uint16_t>(value_length)});
    at += 4 + padded;
  }
  return m;
}

std::uint16_t Message::method() const {
  // Closes the gaps left by the class bits at positions 4 and 8, the inverse of message_type:
  // 0x0101 gives method 1.
  return static_cast<std::uint16_t>((type_ & 0x000F) | ((type_ & 0x00E0) >> 1) | ((type_ & 0x3E00) >> 2));
}

// Bit 4 is the low class bit and bit 8 the high one: 0x0101 gives 2 (success), 0x0111 gives 3
// (error).
Class Message::cls() const { return static_cast<Class>(((type_ >> 4) & 1) | ((type_ >> 7) & 2)); }

// The returned span points into raw_, so it must not outlive the message.
std::optional<std::span<const std::uint8_t>> Message::find(std::uint16_t type) const {
  for (const auto& a : attributes_) {
    std::size_t header = a.offset - 4u;
    // The HMAC does not cover what follows MESSAGE-INTEGRITY, so such attributes are treated as
    // absent. The comparison is strict, which keeps MESSAGE-INTEGRITY itself findable.
    if (integrity_at_ != 0 && header > integrity_at_ && type != attr::fingerprint) break;
    if (a.type == type) return std::span<const std::uint8_t>(raw_.data() + a.offset, a.length);
  }
  return std::nullopt;
}

std::optional<std::string_view> Message::username() const {
  auto v = find(attr::username);
  if (!v) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(v->data()), v->size());
}

// A value of the wrong size is reported like a missing attribute.
std::optional<std::uint32_t> Message::u32(std::uint16_t type) const {
  auto v = find(type);
  if (!v || v->size() != 4) return std::nullopt;
  return be32(v->data());
}

std::optional<std::uint64_t> Message::u64(std::uint16_t type) const {
  auto v = find(type);
  if (!v || v->size() != 8) return std::nullopt;
  return (std::uint64_t{be32(v->data())} << 32) | be32(v->data() + 4);
}

std::optional<Address> Message::xor_mapped_address() const {
  auto v = find(attr::xor_mapped_address);
  if (!v) return std::nullopt;
  return decode_xor_address(*v, transaction_);
}

std::optional<int> Message::error_code() const {
  auto v = find(attr::error_code);
  if (!v || v->size() < 4) return std::nullopt;
  // The class sits in the low 3 bits of the third byte: 4 and 1 give 401.
  return ((*v)[2] & 0x07) * 100 + (*v)[3];
}

bool Message::check_integrity(std::string_view key) const {
  if (integrity_at_ == 0) return false;
  // The length field covers the message up to and including MESSAGE-INTEGRITY.
  std::vector<std::uint8_t> covered(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(integrity_at_));
  // The sender hashed the header with a length that ends at MESSAGE-INTEGRITY, so a later
  // FINGERPRINT must not count. With the attribute at offset 28 the length becomes 32. Only the
  // copy is patched; raw_ stays as received.
  set16(covered.data() + 2, static_cast<std::uint16_t>(integrity_at_ + 4 + kIntegritySize - kHeaderSize));
  auto mac = hmac_sha1(key, covered);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing reveals nothing about
  // the expected MAC.
  return CRYPTO_memcmp(mac.data(), raw_.data() + integrity_at_ + 4, kIntegritySize) == 0;
}

bool Message::check_fingerprint() const {
  if (fingerprint_at_ == 0) return false;
  // No length patch is needed here: FINGERPRINT is last, so the received length already includes
  // it.
  auto crc = crc32(std::span(raw_.data(), fingerprint_at_)) ^ kFingerprintXor;
  return crc == be32(raw_.data() + fingerprint_at_ + 4);
}

Builder::Builder(std::uint16_t type, const TransactionId& transaction) {
  out_.reserve(128);
  put16(out_, type);
  // Placeholder for the length, filled in by finish.
  put16(out_, 0);
  put32(out_, kMagicCookie);
  out_.insert(out_.end(), transaction.begin(), transaction.end());
}

// The length field gets the size without padding and has 16 bits, so a value must stay below 65536
// bytes. Padding by the total size works because the header is 20 bytes and each earlier attribute
// ended on a multiple of 4.
Builder& Builder::add(std::uint16_t type, std::span<const std::uint8_t> value) {
  put16(out_, type);
  put16(out_, static_cast<std::uint16_t>(value.size()));
  out_.insert(out_.end(), value.begin(), value.end());
  while (out_.size() % 4 != 0) out_.push_back(0);
  return *this;
}

Builder& Builder::add_text(std::uint16_t type, std::string_view value) {
  return add(type, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

Builder& Builder::add_u32(std::uint16_t type, std::uint32_t value) {
  std::vector<std::uint8_t> v;
  put32(v, value);
  return add(type, v);
}

Builder& Builder::add_u64(std::uint16_t type, std::uint64_t value) {
  std::vector<std::uint8_t> v;
  put32(v, static_cast<std::uint32_t>(value >> 32));
  put32(v, static_cast<std::uint32_t>(value));
  return add(type, v);
}

Builder& Builder::add_xor_address(std::uint16_t type, const Address& address) {
  std::vector<std::uint8_t> v{0, static_cast<std::uint8_t>(address.family == Address::Family::v4 ? 1 : 2)};
  put16(v, static_cast<std::uint16_t>(address.port ^ (kMagicCookie >> 16)));
  std::uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42};
  // Takes the transaction ID back out of the header the constructor wrote, at offset 8.
  std::memcpy(mask + 4, out_.data() + 8, 12);
  for (std::size_t i = 0; i < address.ip_size(); ++i) v.push_back(address.ip[i] ^ mask[i]);
  return add(type, v);
}

Builder& Builder::add_error_code(int code, std::string_view reason) {
  // Two reserved bytes, then hundreds and remainder: 401 is stored as 4 and 1.
  std::vector<std::uint8_t> v{0, 0, static_cast<std::uint8_t>(code / 100),
                              static_cast<std::uint8_t>(code % 100)};
  v.insert(v.end(), reason.begin(), reason.end());
  return add(attr::error_code, v);
}

void Builder::set_length(std::size_t length) { set16(out_.data() + 2, static_cast<std::uint16_t>(length)); }

// The order is fixed: the HMAC cannot cover FINGERPRINT, while the CRC covers MESSAGE-INTEGRITY.
// The buffer is moved out at the end, so a Builder is finished once.
std::vector<std::uint8_t> Builder::finish(std::optional<std::string_view> key, bool fingerprint) {
  if (key) {
    // The length must already count the attribute about to be added, since the receiver hashes it
    // that way. For a bare 20-byte header it is 24 here, then 32 for the CRC, which is also the
    // final length.
    set_length(out_.size() + 4 + kIntegritySize - kHeaderSize);
    auto mac = hmac_sha1(*key, out_);
    add(attr::message_integrity, mac);
  }
  if (fingerprint) {
    set_length(out_.size() + 8 - kHeaderSize);
    std::uint32_t crc = crc32(out_) ^ kFingerprintXor;
    add_u32(attr::fingerprint, crc);
  }
  set_length(out_.size() - kHeaderSize);
  return std::move(out_);
}

std::vector<std::uint8_t> binding_request(const TransactionId& transaction) {
  return Builder(message_type(kBinding, Class::request), transaction).finish(std::nullopt, false);
}

std::optional<Address> read_binding_answer(std::span<const std::uint8_t> d,
                                           const TransactionId& transaction) {
  // The transaction ID ties the answer to our request; a late answer to another request is
  // dropped.
  if (d.size() < kHeaderSize || be16(d.data()) != message_type(kBinding, Class::success) ||
      be32(d.data() + 4) != kMagicCookie ||
      !std::equal(transaction.begin(), transaction.end(), d.begin() + 8))
    return std::nullopt;
  std::size_t length = be16(d.data() + 2);
  if (length < 4 || d.size() - kHeaderSize < length) return std::nullopt;
  std::size_t end = kHeaderSize + length;
  for (std::size_t at = kHeaderSize; end - at >= 4;) {
    std::uint16_t type = be16(d.data() + at);
    std::size_t value = be16(d.data() + at + 2);
    if (end - at - 4 < value) return std::nullopt;
    // An address that does not decode is passed over and the search goes on.
    if (type == attr::xor_mapped_address)
      if (auto address = decode_xor_address(d.subspan(at + 4, value), transaction)) return address;
    at += 4 + ((value + 3) & ~std::size_t{3});
  }
  return std::nullopt;
}

}  // namespace kestrune::rtc::stun
