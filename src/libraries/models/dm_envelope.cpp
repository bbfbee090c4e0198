/*
 * Compiles the DM event and envelope-list readers that the header declares extern.
 */
#include "models/dm_envelope.hpp"

template kestrune::json::Result<kestrune::models::DmEvent> kestrune::json::from_str(std::string_view);
template kestrune::json::Result<std::vector<kestrune::models::DmEnvelope>> kestrune::json::from_str(
    std::string_view);
