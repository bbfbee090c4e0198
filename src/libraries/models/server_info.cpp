/*
 * Supplies "open" as the registration mode when an answer names none.
 */
#include "models/server_info.hpp"

namespace kestrune::models {

std::string default_registration_mode() { return "open"; }

}  // namespace kestrune::models
