#include "components/common/web_address.hpp"

#include <array>
#include <cctype>

namespace kestrune::components::common {

namespace {

// Only text is lowered, so prefix must already be in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

bool is_web_address(std::string_view address) {
  constexpr std::array<std::string_view, 2> kWebSchemes = {"http://", "https://"};
  for (std::string_view scheme : kWebSchemes)
    if (starts_with_nocase(address, scheme) && address.size() > scheme.size()) return true;
  return false;
}

}  // namespace kestrune::components::common
