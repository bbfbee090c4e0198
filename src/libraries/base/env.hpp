#pragma once
// Environment switches are compared as exact strings, never parsed as numbers.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::base::env {

// The variable's value, or nothing when it is unset.
[[nodiscard]] std::optional<std::string> get(const char* name);

// True only when the variable is exactly "1".
[[nodiscard]] bool enabled(const char* name);

// True only when the variable is exactly "0".
[[nodiscard]] bool disabled(const char* name);

// True when the variable equals one of `values` exactly.
[[nodiscard]] bool is_one_of(const char* name, std::initializer_list<std::string_view> values);

// Sets a variable meant for this process and the web processes it starts,
// unless the user already set it (their value wins and is passed on).
void set_for_own_processes(const char* name, const char* value);

// The environment for another program (a browser, a file viewer): this
// process's own, less what set_for_own_processes() added.
class ChildEnvironment {
 public:
  ChildEnvironment();
  // NULL-terminated NAME=VALUE entries, valid while this object lives.
  [[nodiscard]] char** data() { return pointers_.data(); }
  [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace kestrune::base::env
