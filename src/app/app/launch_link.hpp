#pragma once
// The join link from the command line: set once by start-up, taken once by
// the program's owner.

#include <optional>
#include <span>
#include <string>

#include "models/invite_link.hpp"

namespace kestrune::app {

// The first argument (after the program name) that parses as a join link,
// as it was written; later arguments are not looked at. Arguments that are
// not UTF-8 are no links.
[[nodiscard]] std::optional<std::string> find_launch_argument(std::span<const char* const> args);

// The first setter wins.
void set_launch_link(models::invite_link::JoinLink link);
[[nodiscard]] std::optional<models::invite_link::JoinLink> take_launch_link();
// The link without taking it: the slot keeps its value.
[[nodiscard]] std::optional<models::invite_link::JoinLink> launch_link();

}  // namespace kestrune::app
