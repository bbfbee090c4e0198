/*
 * Formats the position into the base message once and keeps both numbers for callers.
 */
#include "json/read_error.hpp"

#include <fmt/format.h>

namespace kestrune::json {

Error::Error(std::string message, std::size_t line, std::size_t column)
    : kestrune::Error(fmt::format("{} at line {} column {}", message, line, column)),
      line_(line),
      column_(column) {}

}  // namespace kestrune::json
