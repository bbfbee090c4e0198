#pragma once
// The letter shown in place of a missing picture: the first character of a
// name in upper case, with every character of its mapping ("ß" gives "SS").

#include <string>
#include <string_view>

namespace kestrune::components::common {

// Empty when `text` is empty or does not start with valid UTF-8.
[[nodiscard]] std::string upper_initial(std::string_view text);

}  // namespace kestrune::components::common
