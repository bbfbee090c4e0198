#pragma once
// A device sign-in link, handed from another device by QR code or as text:
//   kestrune://signin/{address}/{link id}/{secret}[?fp={64 hex digits}]
// The device-link protocol that uses it comes with the identity account.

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

// The device name another device announced, fit to show: printable
// characters only, at most 64 of them, trimmed.
[[nodiscard]] std::string clean_device(std::string_view name);

}  // namespace kestrune::identity::device_link
