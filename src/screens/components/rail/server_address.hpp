#pragma once
// Whether typed or linked text is a server address, host[:port], checked
// before anything is fetched from it or pinned for it.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::components::rail {

// None for a host name, an IPv4 address or a bracketed IPv6 address, each
// with an optional port 1..65535; else the sentence shown to the user.
[[nodiscard]] std::optional<std::string> address_error(std::string_view text);

}  // namespace kestrune::components::rail
