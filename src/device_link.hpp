#pragma once
// A device sign-in link ("kestrune://signin/..."), handed from another device
// by QR code or as text. The link format and the device-link protocol come
// with the identity account; until then no text parses as a link.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::device_link {

struct QrLink {
  std::string link_id;
  std::string address;
  std::optional<std::string> fingerprint;  // the server certificate's, from "?fp="
  bool operator==(const QrLink&) const = default;

  [[nodiscard]] static std::optional<QrLink> parse(std::string_view text);
};

// The device name another device announced, fit to show: printable
// characters only, at most 64 of them, trimmed.
[[nodiscard]] std::string clean_device(std::string_view name);

}  // namespace kestrune::device_link
