/*
 * Both functions ignore their arguments and return an empty optional, which callers must handle.
 */
#include "secret_box.hpp"

namespace kestrune::secret_box {

std::optional<std::string> seal(std::uint8_t, std::string_view, const Key&) { return std::nullopt; }

std::optional<std::string> open(std::uint8_t, std::string_view, const Key&) { return std::nullopt; }

}  // namespace kestrune::secret_box
