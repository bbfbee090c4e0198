#pragma once
// STUN messages (RFC 8489): reading with every length checked, writing with
// MESSAGE-INTEGRITY (HMAC-SHA1 over the short-term password) and FINGERPRINT
// (CRC-32), and the attributes ICE uses (RFC 8445).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/address.hpp"

namespace kestrune::rtc::stun {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderSize = 20;

using TransactionId = std::array<std::uint8_t, 12>;

enum class Class : std::uint8_t { request = 0, indication = 1, success = 2, error = 3 };
inline constexpr std::uint16_t kBinding = 0x0001;

namespace attr {
inline constexpr std::uint16_t mapped_address = 0x0001;
inline constexpr std::uint16_t username = 0x0006;
inline constexpr std::uint16_t message_integrity = 0x0008;
inline constexpr std::uint16_t error_code = 0x0009;
inline constexpr std::uint16_t unknown_attributes = 0x000A;
inline constexpr std::uint16_t xor_mapped_address = 0x0020;
inline constexpr std::uint16_t priority = 0x0024;
inline constexpr std::uint16_t use_candidate = 0x0025;
inline constexpr std::uint16_t software = 0x8022;
inline constexpr std::uint16_t fingerprint = 0x8028;
inline constexpr std::uint16_t ice_controlled = 0x8029;
inline constexpr std::uint16_t ice_controlling = 0x802A;
}  // namespace attr

// The message type of a method and class (the class bits are interleaved).
[[nodiscard]] constexpr std::uint16_t message_type(std::uint16_t method, Class cls) {
  auto c = static_cast<std::uint16_t>(cls);
  return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                                    ((c & 1) << 4) | ((c & 2) << 7));
}

// Whether a datagram has the shape of a STUN message: at least 20 bytes,
// first byte 0-3 and the magic cookie (the demultiplexing test).
[[nodiscard]] bool looks_like_stun(std::span<const std::uint8_t> bytes);

// A parsed message. It keeps its own copy of the bytes; attribute values are
// offsets into it, each checked to lie inside the message.
class Message {
 public:
  struct Attribute {
    std::uint16_t type = 0;
    std::uint16_t offset = 0;  // of the value, from the start of the message
    std::uint16_t length = 0;
  };

  // None for anything that is not a well-formed STUN message: short header,
  // top bits set, wrong cookie, a length that is not a multiple of 4 or does
  // not match the datagram, an attribute running past the end, FINGERPRINT
  // not last or MESSAGE-INTEGRITY of the wrong size.
  [[nodiscard]] static std::optional<Message> parse(std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::uint16_t type() const { return type_; }
  [[nodiscard]] std::uint16_t method() const;
  [[nodiscard]] Class cls() const;
  [[nodiscard]] const TransactionId& transaction_id() const { return transaction_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return raw_; }
  [[nodiscard]] const std::vector<Attribute>& attributes() const { return attributes_; }

  // The value of the first attribute of `type` that counts (attributes after
  // MESSAGE-INTEGRITY other than FINGERPRINT are ignored).
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> find(std::uint16_t type) const;
  [[nodiscard]] bool has(std::uint16_t type) const { return find(type).has_value(); }
  [[nodiscard]] std::optional<std::string_view> username() const;
  [[nodiscard]] std::optional<std::uint32_t> u32(std::uint16_t type) const;
  [[nodiscard]] std::optional<std::uint64_t> u64(std::uint16_t type) const;
  // XOR-MAPPED-ADDRESS decoded (family 1 with 8 bytes or family 2 with 20).
  [[nodiscard]] std::optional<Address> xor_mapped_address() const;
  // ERROR-CODE as class * 100 + number.
  [[nodiscard]] std::optional<int> error_code() const;

  // MESSAGE-INTEGRITY present and correct for `key` (the short-term password).
  [[nodiscard]] bool check_integrity(std::string_view key) const;
  // FINGERPRINT present and correct.
  [[nodiscard]] bool check_fingerprint() const;
  [[nodiscard]] bool has_fingerprint() const { return fingerprint_at_ != 0; }

 private:
  std::vector<std::uint8_t> raw_;
  std::uint16_t type_ = 0;
  TransactionId transaction_{};
  std::vector<Attribute> attributes_;
  std::size_t integrity_at_ = 0;    // offset of the attribute header, 0: none
  std::size_t fingerprint_at_ = 0;  // likewise
};

// Writes one message; attributes are padded to 4 bytes.
class Builder {
 public:
  Builder(std::uint16_t type, const TransactionId& transaction);

  Builder& add(std::uint16_t type, std::span<const std::uint8_t> value);
  Builder& add_text(std::uint16_t type, std::string_view value);
  Builder& add_u32(std::uint16_t type, std::uint32_t value);
  Builder& add_u64(std::uint16_t type, std::uint64_t value);
  Builder& add_flag(std::uint16_t type) { return add(type, {}); }
  Builder& add_xor_address(std::uint16_t type, const Address& address);
  Builder& add_error_code(int code, std::string_view reason);

  // Appends MESSAGE-INTEGRITY over `key` when it is given, then FINGERPRINT
  // when asked, and returns the message.
  [[nodiscard]] std::vector<std::uint8_t> finish(std::optional<std::string_view> key, bool fingerprint);

 private:
  void set_length(std::size_t length);
  std::vector<std::uint8_t> out_;
};

[[nodiscard]] std::uint32_t crc32(std::span<const std::uint8_t> bytes);
[[nodiscard]] TransactionId random_transaction_id();

// A 20-byte binding request without attributes (the server-reflexive query).
[[nodiscard]] std::vector<std::uint8_t> binding_request(const TransactionId& transaction);
// The mapped address of a binding success answer to that request: type
// 0x0101, the cookie, the same transaction, a message length of at least 4
// lying inside the datagram, and an XOR-MAPPED-ADDRESS of family 1 with 8
// bytes or family 2 with 20; other attributes (MAPPED-ADDRESS too) are
// skipped. None for any other datagram.
[[nodiscard]] std::optional<Address> read_binding_answer(std::span<const std::uint8_t> datagram,
                                                         const TransactionId& transaction);

}  // namespace kestrune::rtc::stun
