// One instantiation of the list readers of the REST answers, shared by every caller.
#include "models/rest_records.hpp"

template kestrune::json::Result<std::vector<kestrune::models::Message>> kestrune::json::from_str(
    std::string_view);
template kestrune::json::Result<kestrune::models::Message> kestrune::json::from_str(std::string_view);
