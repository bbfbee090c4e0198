#pragma once
// The error of a strict record read. It is a kestrune::Error, so KESTRUNE_TRY
// carries it into any Result; the message is the whole text a user would see,
// with " at line {} column {}" when the record was read from text.

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace kestrune::json {

class Error : public kestrune::Error {
 public:
  Error() = default;
  explicit Error(std::string message) : kestrune::Error(std::move(message)) {}
  Error(std::string message, std::size_t line, std::size_t column);

  // 1-based position of the fault in the text read; 0 for a read from a parsed value.
  [[nodiscard]] std::size_t line() const noexcept { return line_; }
  [[nodiscard]] std::size_t column() const noexcept { return column_; }

 private:
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

}  // namespace kestrune::json
