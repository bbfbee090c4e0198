#pragma once
// The join link from the command line: start-up finds it and hands it to the
// program's owner (Outside::launch_link).

#include <optional>
#include <span>
#include <string>

namespace kestrune::app {

// The first argument (after the program name) that parses as a join link,
// as it was written; later arguments are not looked at. Arguments that are
// not UTF-8 are no links.
[[nodiscard]] std::optional<std::string> find_launch_argument(std::span<const char* const> args);

}  // namespace kestrune::app
