#pragma once
// Text helpers of the chat pane: Unicode trimming and case mapping.

#include <string>
#include <string_view>

namespace kestrune::components::chat {

// Without Unicode white space at either end.
[[nodiscard]] std::string trim_space(std::string_view text);
// Full Unicode lower and upper case, the program's one case mapping
// (base::unicode), whatever the process's locale.
[[nodiscard]] std::string lower(std::string_view text);
[[nodiscard]] std::string upper(std::string_view text);
// The first code point of a UTF-8 text (empty for an empty text).
[[nodiscard]] std::string first_code_point(std::string_view text);

}  // namespace kestrune::components::chat
