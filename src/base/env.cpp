/*
 * Reads the environment afresh at each call and keeps no copy of earlier answers.
 */
#include "base/env.hpp"

#include <cstdlib>

namespace kestrune::base::env {

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An unset variable matches nothing, so it is neither enabled nor disabled; the same goes for
// values such as "true" or "01".
bool is_one_of(const char* name, std::initializer_list<std::string_view> values) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  for (std::string_view v : values)
    if (v == value) return true;
  return false;
}

bool enabled(const char* name) { return is_one_of(name, {"1"}); }
bool disabled(const char* name) { return is_one_of(name, {"0"}); }

}  // namespace kestrune::base::env
