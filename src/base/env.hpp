#pragma once
// Environment switches are compared as exact strings, never parsed as numbers.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::base::env {

// The variable's value, or nothing when it is unset.
[[nodiscard]] std::optional<std::string> get(const char* name);

// True only when the variable is exactly "1".
[[nodiscard]] bool enabled(const char* name);

// True only when the variable is exactly "0".
[[nodiscard]] bool disabled(const char* name);

// True when the variable equals one of `values` exactly.
[[nodiscard]] bool is_one_of(const char* name, std::initializer_list<std::string_view> values);

}  // namespace kestrune::base::env
