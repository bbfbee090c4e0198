#include "device_link.hpp"

namespace kestrune::device_link {

std::optional<QrLink> QrLink::parse(std::string_view) { return std::nullopt; }

}  // namespace kestrune::device_link
