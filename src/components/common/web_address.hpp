#pragma once
// Addresses that other members' clients publish (a now-playing track's cover
// art) are shown as images only when they are web addresses: a "file:" or
// "kestrune-media:" address would make the page read local files or make the
// program fetch through its media scheme from a saved server on the sender's
// behalf.

#include <string_view>

namespace kestrune::components::common {

// True for an address that starts with "http://" or "https://" (the scheme in
// any letter case); false for every other scheme, a relative address and for
// text that the page would first have to trim.
[[nodiscard]] bool is_web_address(std::string_view address);

}  // namespace kestrune::components::common
