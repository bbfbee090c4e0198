#include "models/ws_event.hpp"

// One instantiation of the frame reader for the whole program.
template kestrune::json::Result<kestrune::models::WsEvent> kestrune::json::from_str(std::string_view);
template kestrune::json::Result<kestrune::models::WsEvent> kestrune::json::from_value(const nlohmann::json&);
