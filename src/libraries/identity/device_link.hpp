#pragma once
// A device sign-in link, handed from another device by QR code or as text:
//   kestrune://signin/{address}/{link id}/{secret}[?fp={64 hex digits}]
// The messages and the handshake of the device link are in link_message.hpp
// and link_handshake.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::identity::device_link {

struct QrLink {
  std::string link_id;  // ASCII lower case
  std::string address;  // as written, case kept
  // The server certificate's, from "?fp=", in the pinning form: upper-case
  // pairs joined by ":".
  std::optional<std::string> fingerprint;
  std::array<std::uint8_t, 32> secret{};  // never passes through the server
  bool operator==(const QrLink&) const = default;

  // A sign-in link (surrounding white space ignored, prefix in any ASCII
  // case), or nothing for any other text, a damaged link included.
  [[nodiscard]] static std::optional<QrLink> parse(std::string_view text);
};

// The link text: the secret in URL-safe Base64 without padding, then
// "?fp=" and the fingerprint without its ":" separators unless it is empty.
[[nodiscard]] std::string signin_link(std::string_view address, std::string_view link_id,
                                      const std::array<std::uint8_t, 32>& secret,
                                      std::string_view fingerprint);

// A device name as both sides of a link derive their keys from it: control
// characters (C0, DEL, C1) dropped, at most 64 characters kept, trimmed.
// Idempotent; invalid UTF-8 gives the empty text.
[[nodiscard]] std::string wire_device(std::string_view name);

// The device name another device announced, fit to show: wire_device, and
// also without the bidirectional controls that could make it read as another
// name. Only for showing: the derivation uses wire_device, which a peer of
// any version computes the same way.
[[nodiscard]] std::string clean_device(std::string_view name);

}  // namespace kestrune::identity::device_link
